// The DPAPI stand-in over a fake master-key store, and the key-file store in temp folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/crypto.h"
#include "platform/dpapi.h"
#include "support/fake_dpapi.h"

namespace {

using namespace qv::win;
namespace fs = std::filesystem;

// Checks CryptProtectData and CryptUnprotectData over fakes, then the store that keeps its master
// key in a private file. Bytes go through call(), which passes one buffer and an optional entropy,
// copies the output and releases it; protect() is the short form that expects success. Which
// facility answers depends on the override object in scope, so the nesting of blocks decides whose
// key is used. The key-file tests work in a temporary folder of their own and mostly make a new
// store for each step, so a key seen twice has to come from the disk.
const std::string kDefaultEntropy = "QV_Orvanta-DeviceKey-v1";

// `error` has a meaning only when `ok` is false; `bytes` is empty then.
struct Result {
  BOOL ok;
  DWORD error;
  std::string bytes;
};

// One call with an optional entropy; copies the output and releases it.
Result call(bool protect, const std::string& data, const std::optional<std::string>& entropy) {
  // No entropy becomes a null pointer below, while empty entropy becomes a pointer to a blob of
  // size 0, so the two reach the API by different ways.
  std::string in_copy = data, ent_copy = entropy.value_or("");
  DATA_BLOB in{static_cast<DWORD>(in_copy.size()), reinterpret_cast<BYTE*>(in_copy.data())};
  DATA_BLOB ent{static_cast<DWORD>(ent_copy.size()), reinterpret_cast<BYTE*>(ent_copy.data())};
  DATA_BLOB out{0, nullptr};
  // Cleared, so a failure that sets no code shows as 0 and not as an older one.
  SetLastError(0);
  BOOL ok = protect ? CryptProtectData(&in, nullptr, entropy ? &ent : nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, entropy ? &ent : nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
  // The code is taken before LocalFree or anything else can change it.
  Result r{ok, GetLastError(), {}};
  if (ok) {
    r.bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
  } else {
    // A failed call must leave the output null, so there is nothing to release on this path.
    EXPECT_EQ(out.pbData, nullptr);
  }
  return r;
}

std::string protect(const std::string& data, const std::optional<std::string>& entropy = std::nullopt) {
  Result r = call(true, data, entropy);
  EXPECT_TRUE(r.ok) << r.error;
  return r.bytes;
}

TEST(DpapiFake, RoundTripsAndEntropyMustMatch) {
  qv::test::ScopedFakeDpapi fake;
  // Taken before the first call; the count must be back here at the end, after failures as well as
  // successes.
  const int64_t live_before = live_local_allocations();
  // Empty entropy is the same as none; any other pair that differs is refused as bad data.
  const std::vector<std::optional<std::string>> entropies = {std::nullopt, std::string(), kDefaultEntropy,
                                                             std::string("other")};
  auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.value_or("") == b.value_or("");
  };
  // One byte and one mebibyte (1 << 20 bytes), to cover both a tiny and a large input.
  for (const std::string& plain : {std::string("\x01", 1), qv::random_bytes(1 << 20)}) {
    for (const auto& pe : entropies) {
      const std::string blob = protect(plain, pe);
      // The overhead is fixed: 4 magic + 1 version + 8 key id + 12 nonce + 16 tag = 41. The
      // ciphertext is as long as the input, so one byte gives 42.
      ASSERT_EQ(blob.size(), plain.size() + 41);
      // Of the 16 pairs six must open: the four that combine none and empty, and the two where a
      // real entropy meets itself.
      for (const auto& ue : entropies) {
        SCOPED_TRACE(testing::Message() << plain.size() << " bytes, " << pe.value_or("<none>") << " / "
                                        << ue.value_or("<none>"));
        Result r = call(false, blob, ue);
        if (same(pe, ue)) {
          ASSERT_TRUE(r.ok) << r.error;
          EXPECT_EQ(r.bytes, plain);
        } else {
          EXPECT_FALSE(r.ok);
          EXPECT_EQ(r.error, ERROR_INVALID_DATA);
        }
      }
    }
  }
  EXPECT_EQ(live_local_allocations(), live_before);
  // Eight encryptions, four entropies for each of two inputs, share a single master key; entropy
  // does not lead to a new one.
  EXPECT_EQ(fake.store().keys_made(), 1);
}

TEST(DpapiFake, BlobLayoutNamesTheKeyAndUsesFreshNonces) {
  qv::test::ScopedFakeDpapi fake;
  const std::string a = protect("secret"), b = protect("secret");
  // The six is the length of "secret", which makes 47 bytes in all.
  ASSERT_EQ(a.size(), 4 + 1 + 8 + 12 + 6 + 16u);
  EXPECT_EQ(a.substr(0, 4), "QVDP");
  EXPECT_EQ(a[4], '\x01');
  // The id is the first eight bytes of the key's SHA-256, so a blob can say which key it needs
  // without containing it.
  EXPECT_EQ(a.substr(5, 8), qv::sha256(fake.store().current_key()).substr(0, 8));
  EXPECT_EQ(master_key_id(fake.store().current_key()), a.substr(5, 8));
  // Bytes 13 to 24 are the nonce. The same text under the same key must still get a new one each
  // time.
  EXPECT_NE(a.substr(13, 12), b.substr(13, 12));
  EXPECT_EQ(a.find("secret"), std::string::npos);
}

TEST(DpapiFake, DamagedBlobsAreInvalidData) {
  qv::test::ScopedFakeDpapi fake;
  const std::string blob = protect("private key bytes");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The blob is 17 + 41 = 58 bytes long. A cut at 40 is one byte less than the fixed overhead, too
  // short even for an empty text; the last two rows keep the length and change one byte.
  std::vector<Case> cases = {{"empty", ""}, {"short", blob.substr(0, 40)}, {"bad magic", "X" + blob.substr(1)},
                             {"version 2", blob.substr(0, 4) + "\x02" + blob.substr(5)}};
  // Offsets 13 and 25 are the first bytes of nonce and ciphertext. The id at 5 to 12 is left out,
  // because damage there would name another key, which is a different error.
  for (size_t at : {size_t{13}, size_t{25}, blob.size() - 1}) {  // nonce, ciphertext, tag
    std::string flipped = blob;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    cases.push_back({"flipped byte", flipped});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = call(false, c.bytes, std::nullopt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_INVALID_DATA);
  }
}

TEST(DpapiFake, BlobOfAnotherUserIsBadKeyState) {
  std::string blob;
  {
    // The first fake ends with this block, so its key is not there for the second one.
    qv::test::ScopedFakeDpapi first_user;
    blob = protect("x");
  }
  qv::test::ScopedFakeDpapi second_user;
  Result r = call(false, blob, std::nullopt);
  EXPECT_FALSE(r.ok);
  // The blob is whole but names a key this user lacks, which callers can tell from damaged data.
  EXPECT_EQ(r.error, NTE_BAD_KEY_STATE);
  // 0x8009000B as an unsigned number; it pins the value callers see, not just the name.
  EXPECT_EQ(r.error, 2148073483u);
  EXPECT_EQ(second_user.store().keys_made(), 0);  // unprotect never makes a key
}

TEST(DpapiFake, NullPointersAndMachineScopeAreInvalidParameter) {
  // This facility fails with a code of its own, so a bad call that got through would show both in
  // the code and in the count.
  qv::test::FailingDpapi never(ERROR_ACCESS_DENIED);
  ScopedDpapiOverride use(never);
  BYTE byte = 1;
  // null_data claims four bytes but points nowhere; it is tried both as input and as entropy.
  DATA_BLOB in{1, &byte}, null_data{4, nullptr}, out{0, nullptr};
  struct Case {
    DATA_BLOB* in;
    DATA_BLOB* entropy;
    DWORD flags;
    DATA_BLOB* out;
  };
  for (const Case& c : {Case{nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out},
                        Case{&in, nullptr, CRYPTPROTECT_UI_FORBIDDEN, nullptr},
                        Case{&null_data, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out},
                        Case{&in, &null_data, CRYPTPROTECT_UI_FORBIDDEN, &out},
                        Case{&in, nullptr, CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out}}) {
    SetLastError(0);
    EXPECT_FALSE(CryptProtectData(c.in, nullptr, c.entropy, nullptr, nullptr, c.flags, c.out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    // The same bad arguments must be refused in both directions, so each row runs twice.
    EXPECT_FALSE(CryptUnprotectData(c.in, nullptr, c.entropy, nullptr, nullptr, c.flags, c.out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Ten refused calls, and not one reached the override: arguments are checked before a facility
  // is asked.
  EXPECT_EQ(never.calls(), 0);
  // Well-formed calls reach the override, which sets its own code.
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(never.calls(), 1);
}

TEST(DpapiFake, OverridesNestAndRestore) {
  // The different codes tell which of the two answered.
  qv::test::FailingDpapi outer(5), inner(13);
  {
    ScopedDpapiOverride a(outer);
    {
      ScopedDpapiOverride b(inner);
      EXPECT_EQ(call(true, "x", std::nullopt).error, 13u);
    }
    // The inner override has ended, and the outer one is back, not the default facility.
    EXPECT_EQ(call(true, "x", std::nullopt).error, 5u);
  }
  EXPECT_EQ(outer.calls(), 1);
  EXPECT_EQ(inner.calls(), 1);
}

// --- the key-file store, without the Secret Service ----------------------------------------

class KeyFileStore : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-dpapi-" + qv::hex_lower(qv::random_bytes(6)));
    // Neither "config" nor the folder in it is made here, so the store has to create both levels.
    dir_ = root_ / "config" / "QV_Orvanta";
  }
  // A folder that was never made is no error for remove_all.
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<MasterKeyStore> store() {
    MasterKeyStoreOptions o;
    o.use_secret_service = false;
    o.key_file_dir = dir_.string();
    return make_master_key_store(o);
  }
  static mode_t mode_of(const fs::path& p) {
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so 0700 and
    // 0600 are compared exactly.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path root_, dir_;
};

TEST_F(KeyFileStore, MakesOnePrivateKeyFileAndReusesIt) {
  // Eight characters, the length of a key id, but no key exists yet.
  EXPECT_EQ(store()->find_key("12345678"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_)) << "find_key must not make anything";

  const std::string key = store()->current_key();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(root_ / "config"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "dpapi_master.key"), 0600u);
  EXPECT_EQ(fs::file_size(dir_ / "dpapi_master.key"), 32u);
  // The key file is the only entry, so no temporary was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  EXPECT_EQ(store()->current_key(), key);
  EXPECT_EQ(store()->find_key(master_key_id(key)), key);
  EXPECT_EQ(store()->find_key(std::string(8, 'x')), std::nullopt);
}

TEST_F(KeyFileStore, RacingMakersAgreeOnOneKey) {
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  // store() runs in the capture, on this thread, so each thread has a store of its own and
  // agreement cannot come from a shared object. Each writes only its own element, and the vector
  // is not resized while they run.
  for (auto& k : keys) threads.emplace_back([&k, s = store()] { k = s->current_key(); });
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  // The makers that lost the race must also have removed their temporaries.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A maker killed before it removed its temporary leaves a copy of a key beside the key file.
TEST_F(KeyFileStore, TemporariesOfGoneMakersAreRemovedAndNothingElse) {
  // A child that exits at once gives the pid of a process that is gone. It has to be waited for,
  // since an exited child still holds its pid until then. _exit keeps it from running this
  // process's exit handlers.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string mine = std::to_string(::getpid()), dead = std::to_string(gone);
  const std::string hex = "0123456789ab";
  // The name of a temporary: the key file's name, the maker's pid, twelve lower-case hex digits
  // and .tmp.
  auto temp = [&](const std::string& pid) { return "dpapi_master.key." + pid + "." + hex + ".tmp"; };
  const fs::path outside = root_ / "outside.key";

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  // The unnamed stream closes at the end of the statement, so the file is complete before a store
  // looks at it.
  auto file = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(32, 'k'); };
  auto old_file = [&](const fs::path& p) {
    file(p);
    // Two minutes old, for the rows where age decides or where a wrong name must protect even an
    // old file.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  };
  // A gone maker's file is removed at once; for pid 1, which is alive, a fresh file stays and an
  // old one goes. The names after that each miss the pattern in one way: ten digits, a longer
  // ending, upper case, another prefix, a letter before the pid. A link and a folder stay although
  // their names fit.
  std::vector<Case> cases = {
      {temp(dead), file, true},
      {temp(mine), file, false},  // a maker at work in this process
      {temp("1"), file, false},   // a live process's, still fresh
      {"dpapi_master.key.1.fedcba987654.tmp", old_file, true},
      {"dpapi_master.key." + dead + ".0123456789.tmp", file, false},
      {"dpapi_master.key." + dead + "." + hex + ".tmpx", file, false},
      {"dpapi_master.key." + dead + ".0123456789AB.tmp", file, false},
      {"other.key." + dead + "." + hex + ".tmp", old_file, false},
      {"dpapi_master.key.x" + dead + "." + hex + ".tmp", old_file, false},
      {"dpapi_master.key.2." + hex + ".tmp", [&](const fs::path& p) { fs::create_symlink(outside, p); }, false},
      {"dpapi_master.key.3." + hex + ".tmp", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  // Only root can give a file away. Name and age would both allow removal, so the other owner is
  // the one reason it stays.
  if (::geteuid() == 0) {
    cases.push_back({"dpapi_master.key.4." + hex + ".tmp", [&](const fs::path& p) {
                       old_file(p);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     }, false});
  }
  // Both key-file steps clean up: reading an existing key file and making the first one.
  for (bool key_exists : {false, true}) {
    SCOPED_TRACE(key_exists ? "reading" : "making");
    // Each round starts from an empty folder, because the round before removed some of the files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Sets 0700 whatever the umask, the mode the store gives a folder it makes itself.
    fs::permissions(dir_, fs::perms::owner_all);
    file(outside);
    for (const auto& c : cases) c.make(dir_ / c.name);
    if (key_exists) file(dir_ / "dpapi_master.key");
    // An unknown id makes find_key read the existing file without making anything; with no file,
    // current_key has to make the first one.
    if (key_exists) {
      EXPECT_EQ(store()->find_key("12345678"), std::nullopt);
    } else {
      EXPECT_EQ(store()->current_key().size(), 32u);
    }
    for (const auto& c : cases) {
      // symlink_status looks at the link itself. Following it would report a link as gone if only
      // its target were missing.
      EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / c.name)), !c.removed) << c.name;
    }
    // Cleaning up must not reach through the link to the file outside.
    EXPECT_EQ(fs::file_size(outside), 32u);
    EXPECT_TRUE(fs::exists(dir_ / "dpapi_master.key"));
  }
}

TEST_F(KeyFileStore, UntrustedOrDamagedFilesAreNeitherUsedNorReplaced) {
  fs::create_directories(dir_);
  const fs::path file = dir_ / "dpapi_master.key";
  const fs::path elsewhere = root_ / "elsewhere.key";
  {
    std::ofstream(elsewhere, std::ios::binary) << std::string(32, 'k');
  }
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // The link leads to a file of the right size, so only its being a link speaks against it; 31
  // bytes is one short of a key.
  const std::vector<Case> cases = {
      {"symlink", [&] { fs::create_symlink(elsewhere, file); }},
      {"31 bytes", [&] { std::ofstream(file, std::ios::binary) << std::string(31, 'k'); }},
      {"a folder", [&] { fs::create_directory(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a file, a folder or a link alike, and a link without touching its target, which the
    // later rows still check.
    fs::remove_all(file);
    c.make();
    EXPECT_THROW(store()->current_key(), MasterKeyError);
    // This is the id of the key behind the link, so a store that followed the link would find it
    // here.
    EXPECT_EQ(store()->find_key(master_key_id(std::string(32, 'k'))), std::nullopt);
    EXPECT_EQ(fs::file_size(elsewhere), 32u);
  }
  // Through the facility the failure is a refusal with the key-state code.
  auto facility = make_openssl_dpapi(store());
  ScopedDpapiOverride use(*facility);
  // The folder from the last row is still in the key file's place, so the store cannot give a key,
  // and the facility turns that into an error code instead of letting the exception out.
  Result r = call(true, "x", std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, NTE_BAD_KEY_STATE);
}

}  // namespace
