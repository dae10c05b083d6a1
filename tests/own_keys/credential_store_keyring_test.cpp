// The key store on the real (test) Secret Service: what one store saves, another store, a child
// process and secret-tool read; threads sharing it; a child without a session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/crypto.h"
#include "error_text.h"
#include "own_keys/credential_store.h"
#include "support/fake_credman.h"
#include "support/fake_dpapi.h"
#include "support/services.h"

namespace {

using namespace qv::own_keys;
using qv::test::message_of;
namespace fs = std::filesystem;

// Runs the key store against a real keyring service and checks the stored items from outside the
// store as well, through secret-tool and through child processes. Each fixture test works in its
// own random namespace, and teardown clears the two providers used there. Child tests carry the
// DISABLED_ prefix, so a normal run passes over them and the parent starts them by name with the
// environment they need. The last pair checks the behaviour when no session bus can be reached.
class StoreKeyring : public testing::Test {
 protected:
  void TearDown() override {
    for (const char* p : {"openai", "groq"}) qv::test::secret_tool_clear(ns_ + ":" + p);
  }

  // Writes a record directly, bypassing the store's trimming and its refusal of empty keys, so
  // that reads can be tested on blobs a save would not produce.
  void plant(const std::string& provider, const std::string& blob) {
    // Mutable local copies, because the record holds non-const pointers into them. They must stay
    // alive until CredWriteW returns.
    std::u16string target = qv::win::to_wide(ns_ + ":" + provider);
    std::string b = blob;
    qv::win::CREDENTIALW rec{};
    rec.Type = qv::win::CRED_TYPE_GENERIC;
    rec.TargetName = target.data();
    rec.Persist = qv::win::CRED_PERSIST_LOCAL_MACHINE;
    // Counted in bytes with no terminator, so a zero byte inside the blob is kept.
    rec.CredentialBlobSize = static_cast<qv::win::DWORD>(b.size());
    rec.CredentialBlob = reinterpret_cast<qv::win::BYTE*>(b.data());
    ASSERT_TRUE(qv::win::CredWriteW(&rec, 0)) << qv::win::GetLastError();
  }

  // Six random bytes, written as 12 hex digits, keep runs apart from each other and from leftovers
  // of an aborted run.
  std::string ns_ = "QV_Test_" + qv::hex_lower(qv::random_bytes(6));
};

TEST_F(StoreKeyring, SavedKeyIsReadByAnotherStoreAChildAndSecretTool) {
  QV_REQUIRE_SERVICE("keyring");
  // The second store's padded namespace is trimmed to the same name, so both address the same
  // items.
  const WindowsCredentialStore a(ns_), b(" " + ns_ + " ");
  a.save_api_key(" OpenAI ", "  sk-ünïcode-1  ");
  EXPECT_EQ(b.load_api_key("openai"), "sk-ünïcode-1");
  EXPECT_TRUE(b.has_api_key("openai"));
  EXPECT_FALSE(b.has_api_key("groq"));
  // The namespace is random, so the child can learn it only through the environment. A zero result
  // means that its own expectations held.
  EXPECT_EQ(qv::test::run_self_test("StoreKeyringChild.DISABLED_LoadsTheKey", {{"QV_TEST_BYOK_NS", ns_}}), 0);
  EXPECT_EQ(qv::test::secret_tool_lookup(ns_ + ":openai"), "sk-ünïcode-1");

  a.save_api_key("openai", "sk-second");
  EXPECT_EQ(qv::test::secret_tool_count(ns_ + ":openai"), 1) << "re-saving leaves one item";
  EXPECT_EQ(b.load_api_key("openai"), "sk-second");

  EXPECT_TRUE(b.delete_api_key("openai"));
  // The other store deletes the same item second and gets false: deleting something already gone
  // is an answer, not an error.
  EXPECT_FALSE(a.delete_api_key("openai"));
  EXPECT_FALSE(a.has_api_key("openai"));
  EXPECT_EQ(a.load_api_key("openai"), std::nullopt);
}

// Runs only as the child of the test above.
TEST(StoreKeyringChild, DISABLED_LoadsTheKey) {
  const char* ns = std::getenv("QV_TEST_BYOK_NS");
  // Stops here if the test is started by hand without the variable, before a null pointer reaches
  // the constructor.
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(WindowsCredentialStore(ns).load_api_key("openai"), "sk-ünïcode-1");
}

TEST_F(StoreKeyring, PlantedEmptyAndNonUtf8ItemsReadAsNothingOrRaise) {
  QV_REQUIRE_SERVICE("keyring");
  const WindowsCredentialStore store(ns_);
  // An empty item counts as no key, both for loading and for the presence check.
  plant("groq", "");
  EXPECT_EQ(store.load_api_key("groq"), std::nullopt);
  EXPECT_FALSE(store.has_api_key("groq"));
  // The explicit length 6 keeps the zero byte in the middle. Presence is checked by the same
  // decoding as loading, so has_api_key raises too instead of answering true.
  plant("openai", std::string("sk-\xff\x00\xfe", 6));
  EXPECT_THROW(store.load_api_key("openai"), std::invalid_argument);
  EXPECT_THROW(store.has_api_key("openai"), std::invalid_argument);
  // Spaces stored by another program come back unchanged: trimming belongs to saving, not to
  // reading.
  qv::test::secret_tool_store("another tool", ns_ + ":groq", "   ");
  EXPECT_EQ(store.load_api_key("groq"), "   ");
}

// Four threads share each provider, so a load may find another thread's key or, after a delete,
// nothing. Only the "key-" prefix is therefore checked, which would expose a torn or mixed value.
TEST_F(StoreKeyring, ThreadsSaveLoadAndDeleteTogether) {
  QV_REQUIRE_SERVICE("keyring");
  const WindowsCredentialStore store(ns_);
  std::atomic<int> failures{0}, strange{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string provider = t % 2 ? "groq" : "openai";
      for (int i = 0; i < 6; ++i) {
        try {
          store.save_api_key(provider, "key-" + std::to_string(t) + "-" + std::to_string(i));
          const auto got = store.load_api_key(provider);
          if (got && got->rfind("key-", 0) != 0) ++strange;
          if (i % 3 == 2) store.delete_api_key(provider);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(strange.load(), 0);
  // Concurrent saves to one target must replace each other and not leave duplicate items.
  for (const char* p : {"openai", "groq"}) EXPECT_LE(qv::test::secret_tool_count(ns_ + ":" + p), 1) << p;
}

TEST(StoreKeyringNoBus, SaveFailsLoadFindsNothingAndNoFileIsWritten) {
  QV_REQUIRE_SERVICE("keyring");
  const fs::path home = fs::temp_directory_path() / ("qv-byok-nobus-" + qv::hex_lower(qv::random_bytes(6)));
  fs::create_directories(home);
  // The bus address names a socket that does not exist, and the home, config and data directories
  // all point into the fresh directory, so a fallback file written to any of them would be found
  // there.
  EXPECT_EQ(qv::test::run_self_test("StoreNoBusChild.DISABLED_Operations",
                                    {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                                     {"DISPLAY", ""},
                                     {"HOME", home.string()},
                                     {"XDG_CONFIG_HOME", (home / ".config").string()},
                                     {"XDG_DATA_HOME", (home / ".local/share").string()}}),
            0);
  // Counts directories as well as files at any depth; a default-constructed iterator marks the
  // end.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home), fs::recursive_directory_iterator()), 0)
      << "no key file or anything else under the child's home";
  fs::remove_all(home);
}

// Runs only as the child of the test above.
TEST(StoreNoBusChild, DISABLED_Operations) {
  const WindowsCredentialStore store;
  // Without a service, saving must raise, since the key would otherwise be lost silently. Reading,
  // checking and deleting report that nothing is stored.
  EXPECT_EQ(message_of<CredentialStoreError>([&] { store.save_api_key("groq", "gsk-1"); }),
            "CredWriteW başarısız (WinError=1312).");
  EXPECT_EQ(store.load_api_key("groq"), std::nullopt);
  EXPECT_FALSE(store.has_api_key("openai"));
  EXPECT_FALSE(store.delete_api_key("groq"));
}

}  // namespace
