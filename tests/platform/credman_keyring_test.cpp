// The Credential Manager stand-in on the real (test) Secret Service, read back independently
// with secret-tool, and a child process without a session bus.
#include <gtest/gtest.h>

#include <ctime>

#include "common/crypto.h"
#include "platform/credman.h"
#include "support/fake_credman.h"
#include "support/fake_dpapi.h"
#include "support/services.h"

namespace {

using namespace qv::win;

// Writes, reads and deletes generic credentials through the Cred*W calls against a live keyring,
// and checks the outcome from outside through the secret_tool helpers. Each fixture object makes
// up its own random target name; write() and read() work on that name and TearDown clears it, so
// tests sharing one keyring do not meet each other's items. Tests that need the keyring ask for
// the service first. The case without a session bus runs in a child process, because its
// environment has to differ from that of the tests around it.
class CredmanKeyring : public testing::Test {
 protected:
  void TearDown() override { qv::test::secret_tool_clear(target_); }

  BOOL write(DWORD persist, const std::string& blob, const char16_t* user, const char16_t* comment) {
    // The record takes non-const pointers, so the texts are copied into locals that stay alive
    // until CredWriteW returns.
    std::u16string t = to_wide(target_), u = user ? user : u"", c = comment ? comment : u"";
    std::string b = blob;
    CREDENTIALW rec{};
    rec.Type = CRED_TYPE_GENERIC;
    rec.TargetName = t.data();
    // A null comment or user stays a null field instead of becoming an empty text, so tests can
    // check that an absent field comes back absent.
    rec.Comment = comment ? c.data() : nullptr;
    rec.UserName = user ? u.data() : nullptr;
    rec.Persist = persist;
    rec.CredentialBlobSize = static_cast<DWORD>(b.size());
    rec.CredentialBlob = reinterpret_cast<BYTE*>(b.data());
    return CredWriteW(&rec, 0);
  }

  // Reads and frees; nothing when the read failed (the code is in `error`).
  std::optional<CredentialValues> read(DWORD* error = nullptr) {
    CREDENTIALW* rec = nullptr;
    if (!CredReadW(to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0, &rec)) {
      // The code is fetched right after the failed call, before another call can overwrite it.
      if (error) *error = GetLastError();
      return std::nullopt;
    }
    // The values are taken out first, because the record and the texts it points to end with
    // CredFree.
    CredentialValues v = detail::values_of(*rec);
    CredFree(rec);
    return v;
  }

  std::string target_ = "qv-credman-kr-" + qv::hex_lower(qv::random_bytes(6)) + ":x";
};

TEST_F(CredmanKeyring, RoundTripKeepsEveryFieldAndAnyBytes) {
  QV_REQUIRE_SERVICE("keyring");
  std::string blob;
  // A blob of exactly the largest size allowed, with byte values running from 0 to 255 and
  // starting over, so zero bytes and bytes that are not valid UTF-8 must survive storage.
  for (size_t i = 0; i < CRED_MAX_CREDENTIAL_BLOB_SIZE; ++i) blob.push_back(static_cast<char>(i % 256));
  const int64_t live = live_local_allocations();
  ASSERT_TRUE(write(CRED_PERSIST_LOCAL_MACHINE, blob, u"someone", u"A comment ü")) << GetLastError();
  const auto got = read();
  ASSERT_TRUE(got);
  EXPECT_EQ(live_local_allocations(), live) << "CredFree released the block";
  EXPECT_EQ(got->type, CRED_TYPE_GENERIC);
  EXPECT_EQ(got->target_name, to_wide(target_));
  EXPECT_EQ(got->comment, std::u16string(u"A comment ü"));
  EXPECT_EQ(got->user_name, std::u16string(u"someone"));
  EXPECT_EQ(got->persist, CRED_PERSIST_LOCAL_MACHINE);
  EXPECT_EQ(got->blob, blob);
  // FILETIME holds 100 ns steps since 1601 in two 32-bit halves. Dividing by 10,000,000 gives
  // seconds, and taking off 11,644,473,600 moves the start to 1970: 116444736000000000 ticks
  // become 0.
  const uint64_t ticks = (static_cast<uint64_t>(got->last_written.dwHighDateTime) << 32) | got->last_written.dwLowDateTime;
  const int64_t unix_s = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
  EXPECT_LE(std::abs(unix_s - static_cast<int64_t>(std::time(nullptr))), 300);

  EXPECT_TRUE(CredDeleteW(to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0));
  DWORD error = 0;
  EXPECT_FALSE(read(&error));
  EXPECT_EQ(error, ERROR_NOT_FOUND);
  // Deleting twice is an error the caller can see, not a silent success.
  EXPECT_FALSE(CredDeleteW(to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

TEST_F(CredmanKeyring, WriteReplacesTheTargetAcrossCollectionsAndUsers) {
  QV_REQUIRE_SERVICE("keyring");
  ASSERT_TRUE(write(CRED_PERSIST_SESSION, "one", u"a", nullptr)) << GetLastError();
  auto got = read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->persist, CRED_PERSIST_SESSION);
  EXPECT_EQ(got->comment, std::nullopt);
  // Both the persistence and the user differ from the first write, yet the count below must be 1:
  // the new record takes the old one's place instead of standing beside it.
  ASSERT_TRUE(write(CRED_PERSIST_LOCAL_MACHINE, "two", u"b", u"c")) << GetLastError();
  ASSERT_TRUE(write(CRED_PERSIST_LOCAL_MACHINE, "", u"b", u"c")) << GetLastError();
  EXPECT_EQ(qv::test::secret_tool_count(target_), 1);
  got = read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->persist, CRED_PERSIST_LOCAL_MACHINE);
  EXPECT_EQ(got->user_name, std::u16string(u"b"));
  EXPECT_EQ(got->blob, "") << "an empty blob is kept as empty";
}

TEST_F(CredmanKeyring, AnotherToolsItemIsReadAndDeleted) {
  QV_REQUIRE_SERVICE("keyring");
  // This item is made without our write, so it carries no user name; its label is what comes back
  // as the comment.
  qv::test::secret_tool_store("Other tool", target_, "tool-secret");
  ASSERT_EQ(qv::test::secret_tool_count(target_), 1);
  const auto got = read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->blob, "tool-secret");
  EXPECT_EQ(got->comment, std::u16string(u"Other tool"));
  EXPECT_EQ(got->user_name, std::nullopt);
  ASSERT_TRUE(write(CRED_PERSIST_LOCAL_MACHINE, "ours", u"u", nullptr));
  EXPECT_EQ(qv::test::secret_tool_count(target_), 1) << "our write replaced the other tool's item";
  EXPECT_EQ(qv::test::secret_tool_lookup(target_), "ours");
  EXPECT_TRUE(CredDeleteW(to_wide(target_).c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(qv::test::secret_tool_count(target_), 0);
}

TEST(CredmanKeyringNoBus, WriteFailsAndNothingCanBeRead) {
  QV_REQUIRE_SERVICE("keyring");
  const std::string dir = testing::TempDir();
  // The child starts with an address where no bus listens, so no connection already open in this
  // process can help it. The DISABLED_ prefix keeps the child test out of ordinary runs, and exit
  // code 0 means its expectations held.
  EXPECT_EQ(qv::test::run_self_test("CredmanNoBusChild.DISABLED_Calls",
                                    {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/qv-no-such-bus"}, {"DISPLAY", ""}}),
            0);
}

// Runs only as the child of the test above.
TEST(CredmanNoBusChild, DISABLED_Calls) {
  std::u16string target = u"qv-credman-no-bus:x";
  std::string blob = "k";
  CREDENTIALW rec{};
  rec.Type = CRED_TYPE_GENERIC;
  rec.TargetName = target.data();
  rec.Persist = CRED_PERSIST_LOCAL_MACHINE;
  rec.CredentialBlobSize = 1;
  rec.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  EXPECT_FALSE(CredWriteW(&rec, 0));
  // Only the write reports the missing session. Read and delete answer as if the item did not
  // exist, so a caller sees "nothing saved".
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_LOGON_SESSION);
  CREDENTIALW* out = nullptr;
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

}  // namespace
