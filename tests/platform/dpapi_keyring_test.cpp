// The DPAPI master key in the real (test) Secret Service, and the key file a process without a
// session bus falls back to.
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/crypto.h"
#include "platform/dpapi.h"
#include "support/fake_dpapi.h"
#include "support/services.h"

namespace {

using namespace qv::win;
namespace fs = std::filesystem;

// The layout of the master-key items, as the store writes them.
const SecretSchema* schema() {
  // Static, so the pointer handed out stays valid. The attribute list ends at the null name. With
  // SECRET_SCHEMA_NONE libsecret matches the schema name as well as the attributes, so another
  // name here would find none of the store's items.
  static const SecretSchema s = {
      "org.qv_orvanta.DpapiMasterKey", SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Master-key items in the keyring, or those with one id. Other test programs share the keyring,
// so tests count and never clear.
int master_keys_in_keyring(const std::string& key_id = "") {
  GError* err = nullptr;
  // A table made this way does not own its keys and values, so id_hex has to live until the search
  // is done.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("purpose"), const_cast<char*>("dpapi-master-key"));
  // Ids are raw bytes in a blob but hex text in the keyring: eight bytes become 16 digits.
  const std::string id_hex = qv::hex_lower(key_id);
  if (!key_id.empty()) g_hash_table_insert(attrs, const_cast<char*>("key_id"), const_cast<char*>(id_hex.c_str()));
  // Without SECRET_SEARCH_ALL libsecret returns only the first match, and a second master key
  // would go unnoticed.
  GList* items = secret_password_searchv_sync(schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  // A failed search also gives an empty list, so the error check is what tells it from a keyring
  // without keys.
  EXPECT_EQ(err, nullptr) << (err ? err->message : "");
  g_clear_error(&err);
  const int n = static_cast<int>(g_list_length(items));
  // The list holds a reference to each item, so both the items and the list itself are released.
  g_list_free_full(items, g_object_unref);
  return n;
}

std::string protect_with(DpapiFacility& f, const std::string& data) {
  std::string copy = data;
  DATA_BLOB in{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())}, out{0, nullptr};
  // The override ends with this function, so a later unprotect_default() meets the default
  // facility again.
  ScopedDpapiOverride use(f);
  EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      << GetLastError();
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The output buffer is the caller's to release, once the bytes are copied out.
  LocalFree(out.pbData);
  return blob;
}

std::optional<std::string> unprotect_default(const std::string& blob) {
  std::string copy = blob;
  DATA_BLOB in{static_cast<DWORD>(copy.size()), reinterpret_cast<BYTE*>(copy.data())}, out{0, nullptr};
  // No override is set here, so the call goes to whatever facility is current, which in these
  // tests is the default one. A failure shows its code and returns nothing, so the caller's
  // comparison fails too.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    ADD_FAILURE() << "CryptUnprotectData: " << GetLastError();
    return std::nullopt;
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

class DpapiKeyring : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-dpapi-kr-" + qv::hex_lower(qv::random_bytes(6)));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DpapiKeyring, MasterKeyIsMadeOnceAndNoKeyFileAppears) {
  QV_REQUIRE_SERVICE("keyring");
  MasterKeyStoreOptions o;
  // The test does not make this folder, so finding it later would mean a store had turned to the
  // key file.
  o.key_file_dir = (root_ / "QV_Orvanta").string();
  // Two separate facilities over two separate stores: the second has to find the key the first one
  // made, not share its object.
  auto first = make_openssl_dpapi(make_master_key_store(o));
  auto second = make_openssl_dpapi(make_master_key_store(o));

  const std::string a = protect_with(*first, "alpha");
  const int after_first = master_keys_in_keyring();
  // Other programs may have put keys there, so only a lower bound holds for the count; what
  // matters is that the second facility leaves it unchanged.
  EXPECT_GE(after_first, 1);
  const std::string b = protect_with(*second, "beta");
  EXPECT_EQ(master_keys_in_keyring(), after_first) << "a key that exists is never made again";
  // Bytes 5 to 12 are the key id, after four bytes of magic and one of version.
  EXPECT_EQ(a.substr(5, 8), b.substr(5, 8)) << "both blobs name the one master key";
  EXPECT_EQ(master_keys_in_keyring(a.substr(5, 8)), 1);
  EXPECT_FALSE(fs::exists(root_ / "QV_Orvanta"));

  // The process-wide default facility finds the same key.
  EXPECT_EQ(unprotect_default(a), "alpha");
  EXPECT_EQ(unprotect_default(b), "beta");
}

TEST_F(DpapiKeyring, ChildWithoutSessionBusUsesThePrivateKeyFile) {
  QV_REQUIRE_SERVICE("keyring");
  // The bus path points into the new test folder, where no socket exists. XDG_CONFIG_HOME points
  // there too, so the child's key file lands in the test folder and not in the user's own
  // configuration.
  const int rc = qv::test::run_self_test("DpapiKeyringChild.DISABLED_RoundTripOnTheDefaultFacility",
                                         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()},
                                          {"DISPLAY", ""},
                                          {"XDG_CONFIG_HOME", root_.string()}});
  EXPECT_EQ(rc, 0);
  const fs::path dir = root_ / "QV_Orvanta", file = dir / "dpapi_master.key";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << "the child made no key file";
  // The mask drops the file type but keeps the set-id and sticky bits, so the comparison is exact:
  // read and write for the owner and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The file is the bare key, with no header or text encoding around it.
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Runs only as the child of the test above.
TEST(DpapiKeyringChild, DISABLED_RoundTripOnTheDefaultFacility) {
  DATA_BLOB in{3, reinterpret_cast<BYTE*>(const_cast<char*>("abc"))}, out{0, nullptr};
  // ASSERT, because the blob below is built from `out`, which is filled only on success.
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      << GetLastError();
  const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  EXPECT_EQ(unprotect_default(blob), "abc");
}

}  // namespace
