// The master-key store while the system keyring keeps the user waiting (a password dialog) or
// refuses the key: the user is told, and a refused key goes to the key file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "platform/dpapi.h"

namespace {

using namespace qv::win;
namespace fs = std::filesystem;

// A keyring that holds no key, answers after `delay` and then keeps or refuses the key.
class ScriptedKeyring : public MasterKeyKeyring {
 public:
  // Set by a test before it asks a store for a key. The defaults give a keyring that answers at
  // once and keeps what it is given.
  std::chrono::milliseconds lookup_delay{0}, store_delay{0};
  bool refuse = false;
  std::vector<std::string> stored;

  // The id is ignored: whichever key was stored last is the answer. With none stored, key_out is
  // left untouched.
  Answer lookup(const std::string&, std::string& key_out) override {
    std::this_thread::sleep_for(lookup_delay);
    if (stored.empty()) return Answer::none;
    key_out = stored.back();
    return Answer::found;
  }
  void store(const std::string& key) override {
    // The delay comes before the refusal, so a test can have a wait that ends in a dismissed
    // dialog. A refused key is not added, and lookup() goes on answering none.
    std::this_thread::sleep_for(store_delay);
    if (refuse) throw MasterKeyError("the Secret Service did not keep the DPAPI master key: Prompt dismissed");
    stored.push_back(key);
  }
};

// Records what the user would be told. The notice sink and the wait hooks are set globally and may
// be called from another thread, so both lists are written and read under mu_, and tests get
// copies.
class KeyringWait : public testing::Test {
 protected:
  void SetUp() override {
    // Only a name is made here; the folder appears when a store writes a key file, so tests can
    // take its absence as proof that none was written.
    dir_ = fs::temp_directory_path() / ("qv-dpapi-wait-" + qv::hex_lower(qv::random_bytes(6)));
    set_master_key_notice_sink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      notices_.push_back(text);
    });
    MasterKeyWaitHooks hooks;
    hooks.began = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      // Begin and end go into one list, so a test checks their order as well as their number.
      hooks_.push_back("began " + text);
    };
    hooks.over = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      hooks_.push_back("over");
    };
    set_master_key_wait_hooks(std::move(hooks));
  }
  void TearDown() override {
    // The callbacks capture this fixture, so they are taken out before it goes away; left in
    // place, they would point to a destroyed object in the next test.
    set_master_key_notice_sink({});
    set_master_key_wait_hooks({});
    fs::remove_all(dir_);
  }
  // Each call makes a new store over the same folder and keyring, so a key found by a second store
  // was kept outside the first.
  std::shared_ptr<MasterKeyStore> store() {
    MasterKeyStoreOptions o;
    o.key_file_dir = dir_.string();
    o.keyring = keyring_;
    // The threshold is 100 ms: the delays of 300 and 400 ms used below cross it, and the default
    // of 0 does not.
    o.keyring_notice_after_sec = 0.1;
    return make_master_key_store(o);
  }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(mu_);
    return notices_;
  }

  fs::path dir_;
  std::shared_ptr<ScriptedKeyring> keyring_ = std::make_shared<ScriptedKeyring>();
  std::mutex mu_;
  std::vector<std::string> notices_;
  std::vector<std::string> hooks_;
  std::vector<std::string> hooks() {
    std::lock_guard<std::mutex> lock(mu_);
    return hooks_;
  }
};

TEST_F(KeyringWait, AQuickKeyringSaysNothing) {
  // The lookup finds none, so a key is made and handed to the keyring, all well within the 100 ms.
  const std::string key = store()->current_key();
  EXPECT_EQ(keyring_->stored, std::vector<std::string>{key});
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(hooks().empty()) << "no window for a wait nobody noticed";
  EXPECT_FALSE(fs::exists(dir_ / "dpapi_master.key"));
}

TEST_F(KeyringWait, ASlowKeyringIsAnnouncedOnceAndStillKeepsTheKey) {
  // Four times the threshold, so a notice repeated at each interval would show up as more than
  // one.
  keyring_->store_delay = std::chrono::milliseconds(400);
  const std::string key = store()->current_key();
  // ASSERT, because the first entry is read below.
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].find("waiting for the system keyring"), std::string::npos);
  EXPECT_NE(notices()[0].find("password dialog"), std::string::npos);
  // A window can show the same text for as long as the wait lasts.
  EXPECT_EQ(hooks(), (std::vector<std::string>{"began " + notices()[0], "over"}));
  EXPECT_EQ(keyring_->stored, std::vector<std::string>{key});
  EXPECT_FALSE(fs::exists(dir_ / "dpapi_master.key"));
}

TEST_F(KeyringWait, ADismissedDialogPutsTheKeyInTheKeyFile) {
  // The wait passes the threshold and then ends in a refusal, so two notices are due: one about
  // the wait, one about where the key went.
  keyring_->store_delay = std::chrono::milliseconds(300);
  keyring_->refuse = true;
  auto s = store();
  const std::string key = s->current_key();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_TRUE(keyring_->stored.empty());
  EXPECT_EQ(fs::file_size(dir_ / "dpapi_master.key"), 32u);
  const auto said = notices();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("waiting for the system keyring"), std::string::npos);
  EXPECT_NE(said[1].find("did not keep"), std::string::npos);
  EXPECT_NE(said[1].find((dir_ / "dpapi_master.key").string()), std::string::npos);
  // The notice names the file, but must not contain the key's hex form.
  EXPECT_EQ(said[1].find(qv::hex_lower(key)), std::string::npos) << "the key itself is never told";
  // The same key is found again, by id and as the current one.
  EXPECT_EQ(s->current_key(), key);
  // A new store, with the keyring still empty, can only get this key from the file.
  EXPECT_EQ(store()->find_key(master_key_id(key)), key);
}

// Locked is not the same as absent: a key exists but cannot be read. Making another would leave
// new blobs under a second key, so the call has to fail without storing or writing one.
TEST_F(KeyringWait, AnUnlockLeftUndoneFailsTheCallsAsCancelledUnlessTheKeyFileHasTheKey) {
  // A keyring whose only key is in a locked collection that stays locked.
  class LockedKeyring : public MasterKeyKeyring {
   public:
    Answer lookup(const std::string&, std::string&) override {
      throw KeyringLockedError("the keyring that holds the DPAPI master key stayed locked: Prompt dismissed");
    }
    void store(const std::string&) override { ADD_FAILURE() << "a locked key is never replaced by a new one"; }
  };
  MasterKeyStoreOptions o;
  o.key_file_dir = dir_.string();
  o.keyring = std::make_shared<LockedKeyring>();
  auto facility = make_openssl_dpapi(make_master_key_store(o));
  ScopedDpapiOverride use(*facility);
  std::string data = "secret bytes";
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(data.data())};
  DATA_BLOB out{0, nullptr};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_FALSE(fs::exists(dir_ / "dpapi_master.key"));

  // A blob under the key file's key still opens: that key is at hand.
  MasterKeyStoreOptions file_only;
  file_only.key_file_dir = dir_.string();
  // This store never asks the keyring, so its key goes straight to the file in the folder the
  // locked facility also uses.
  file_only.use_secret_service = false;
  auto maker = make_openssl_dpapi(make_master_key_store(file_only));
  DATA_BLOB sealed{0, nullptr};
  {
    // The inner override ends with the block, so the calls after it go through the locked facility
    // again.
    ScopedDpapiOverride make(*maker);
    ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed));
  }
  DATA_BLOB back{0, nullptr};
  // The keyring is as locked as before; the blob opens because its key id matches the key in the
  // file.
  ASSERT_TRUE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pbData), back.cbData), data);
  LocalFree(back.pbData);
  // One the key file does not hold is cancelled, not "no such key".
  sealed.pbData[6] ^= 1;
  // Byte 6 is inside the key id (bytes 5 to 12), so the blob now names a key the file does not
  // hold. It might be in the locked keyring, hence cancelled.
  EXPECT_FALSE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &back));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  // Released last, since both decryptions read it.
  LocalFree(sealed.pbData);
}

TEST_F(KeyringWait, AnEncryptionThroughARefusedKeyringSucceeds) {
  // No delay is set, so the refusal is tested without a wait.
  keyring_->refuse = true;
  auto facility = make_openssl_dpapi(store());
  ScopedDpapiOverride use(*facility);
  std::string data = "secret bytes";
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(data.data())};
  DATA_BLOB out{0, nullptr};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  DATA_BLOB back{0, nullptr};
  // The keyring kept nothing, so decryption depends on the key having been kept elsewhere.
  ASSERT_TRUE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pbData), back.cbData), data);
  LocalFree(out.pbData);
  LocalFree(back.pbData);
}

}  // namespace
