// The identity store over the fake DPAPI in temp folders: file layout, loading, failures that
// keep the file, scopes, the data directory and concurrent first loads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/crypto.h"
#include "hardware_identity/device_identity.h"
#include "hardware_identity/dpapi_protection.h"
#include "hardware_identity/ed25519_keys.h"
#include "support/fake_dpapi.h"

namespace {

using namespace qv::hardware_identity;
namespace fs = std::filesystem;

// Takes two digits at a time, so 9d becomes byte 157. The bound i + 1 drops an odd last digit and
// also holds for an empty string, where size() - 1 would wrap round.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// RFC 8032 section 7.1, TEST 1.
const std::string kTest1Secret = unhex("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
const std::string kTest1Signature = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655"
    "141438e7a100b");
// Unpadded base64url of the 32-byte public key, hence 43 characters; the first test below has the
// same key in hex.
const std::string kTest1Public = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
const std::string kTest1Thumbprint = "kPrK_qmxVWaYVA9wwBF6Iuo3vVzz7TxHCTwXBygrS4k";  // RFC 8037 A.3

// Binary mode keeps CR LF as it is. A file that can't be opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any existing content. The temporary stream closes at the end of the statement, so a
// load on the next line sees all the bytes.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The mask removes the file type bits: a regular file with st_mode 0100600 gives 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// An identity file as the store writes it, with the members given as JSON text.
std::string file_text(const std::string& device_id_json, const std::string& protected_b64,
                      const std::string& pub = "\"p\"", const std::string& jkt = "\"t\"", const std::string& version = "1") {
  // Strings must bring their own quotes, which lets a test pass a bare number such as 42 or 1e400.
  // The protected key is the exception and is quoted here. The text ends at the brace with no
  // newline, as the layout test requires.
  return "{\n  \"version\": " + version + ",\n  \"device_id\": " + device_id_json + ",\n  \"public_key_b64u\": " + pub +
         ",\n  \"key_thumbprint\": " + jkt + ",\n  \"private_key_dpapi_b64\": \"" + protected_b64 + "\"\n}";
}

// Gives each test a random folder of its own and one fake DPAPI. The fake is a member, so it is in
// place before SetUp and until after TearDown; keys sealed by protected_test1() can therefore be
// opened by load() in the same test.
class IdentityStore : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-identity-" + qv::hex_lower(qv::random_bytes(6)));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<const ClientDeviceIdentity> load(const std::optional<std::string>& scope = std::nullopt) {
    return load_or_create_device_identity(dir_.string(), scope);
  }
  fs::path file() const { return dir_ / "device_identity.json"; }
  std::string protected_test1() { return qv::base64_encode(dpapi_protect(kTest1Secret)); }

  qv::test::ScopedFakeDpapi dpapi_;
  fs::path dir_;
};

// The file's public key and thumbprint are the dummies p and t, so the expected values can only
// come from the private key.
TEST_F(IdentityStore, KnownKeyLoadsWithItsRfcPublicKeyAndThumbprint) {
  write_bytes(file(), file_text("\"dev_known\"", protected_test1()));
  auto id = load();
  EXPECT_EQ(id->device_id(), "dev_known");
  EXPECT_EQ(id->public_key_b64u(), kTest1Public);
  EXPECT_EQ(id->key_thumbprint(), kTest1Thumbprint);
  EXPECT_EQ(id->identity_path(), file().string());
  EXPECT_EQ(_compute_jkt(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")), kTest1Thumbprint);
  // Plain Ed25519: the empty message signs to TEST 1's signature.
  EXPECT_EQ(detail::ed25519_sign(detail::ed25519_from_raw(kTest1Secret), ""), kTest1Signature);
}

TEST_F(IdentityStore, NewFileHasTheGoldenLayoutAndLoadsAgainUnchanged) {
  const fs::path nested = dir_ / "a" / "b";
  auto made = load_or_create_device_identity(nested.string());
  const fs::path path = nested / "device_identity.json";
  EXPECT_EQ(made->identity_path(), path.string());
  // Both missing folder levels are created, and both must be closed to other users, not just the
  // innermost.
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 1) << "no .tmp left";

  const std::string bytes = read_bytes(path);
  const std::string b64_start = "\"private_key_dpapi_b64\": \"";
  const size_t at = bytes.find(b64_start);
  ASSERT_NE(at, std::string::npos) << bytes;
  // Cuts out the value between its opening quote and the last three characters, which are the
  // closing quote, the newline and the brace.
  const std::string b64 = bytes.substr(at + b64_start.size(), bytes.size() - at - b64_start.size() - 3);
  EXPECT_EQ(bytes, "{\n  \"version\": 1,\n  \"device_id\": \"" + made->device_id() + "\",\n  \"public_key_b64u\": \"" +
                       made->public_key_b64u() + "\",\n  \"key_thumbprint\": \"" + made->key_thumbprint() +
                       "\",\n  \"private_key_dpapi_b64\": \"" + b64 + "\"\n}");
  // Decoding and encoding again gives the same text only if it had the standard alphabet, full
  // padding and no line breaks.
  EXPECT_EQ(qv::base64_encode(qv::base64_decode(b64)), b64) << "standard, padded base64";

  // The raw key is not in the file, in clear or as base64 of either kind.
  const std::string raw = dpapi_unprotect(qv::base64_decode(b64));
  ASSERT_EQ(raw.size(), 32u);
  EXPECT_EQ(bytes.find(raw), std::string::npos);
  // The first 40 characters stand for 30 whole bytes. Stopping there leaves out the end of the
  // encoding, where padding could differ and hide a match.
  EXPECT_EQ(bytes.find(qv::base64_encode(raw).substr(0, 40)), std::string::npos);
  EXPECT_EQ(bytes.find(qv::base64url_encode(raw).substr(0, 40)), std::string::npos);

  auto again = load_or_create_device_identity(nested.string());
  EXPECT_EQ(again->device_id(), made->device_id());
  EXPECT_EQ(again->public_key_b64u(), made->public_key_b64u());
  EXPECT_EQ(again->key_thumbprint(), made->key_thumbprint());
  EXPECT_EQ(read_bytes(path), bytes);
  // Ed25519 signatures are deterministic, so equal keys and equal arguments must give equal
  // headers. This shows that the private key survived the reload, not just the public values.
  EXPECT_EQ(again->sign_request_headers("GET", "/", {}, 1, "n"), made->sign_request_headers("GET", "/", {}, 1, "n"));
}

// A creation killed after writing its temporary leaves a sealed key beside the file; the next
// load removes it (the full rule is the atomic writer's own test) and keeps a fresh one of ours.
TEST_F(IdentityStore, LoadingRemovesTemporariesThatKilledWritesLeft) {
  const std::string stale = "device_identity.json.1.0123456789ab.tmp";
  const std::string ours = "device_identity.json." + std::to_string(::getpid()) + ".0123456789ab.tmp";
  for (const std::string& name : {stale, ours}) write_bytes(dir_ / name, "{}");
  // Only the stale file is backdated. The other keeps its fresh time and carries this process's
  // id, so the two differ in both owner and age.
  fs::last_write_time(dir_ / stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  load();
  EXPECT_FALSE(fs::exists(dir_ / stale));
  EXPECT_TRUE(fs::exists(dir_ / ours));
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(IdentityStore, NewDeviceIdsAreDevPlusAVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    // A new folder for each round, since a second load from the same folder would return the
    // identity already there.
    const fs::path sub = dir_ / std::to_string(i);
    const std::string id = load_or_create_device_identity(sub.string())->device_id();
    // ^dev_[0-9a-f]{12}4[0-9a-f]{19}$
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id.substr(0, 4), "dev_");
    // Index 16 is the prefix of 4 plus 12 hex digits: the UUID's version digit, with the hyphens
    // left out.
    EXPECT_EQ(id[16], '4') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// The other members are informative: edited ones neither fail the load nor show up in the result,
// and the file isn't rewritten to correct them.
TEST_F(IdentityStore, OnlyThePrivateKeyAndDeviceIdAreRead) {
  struct Case {
    const char* what;
    std::string text;
    std::string device_id;
  };
  const std::string key = protected_test1();
  // A numeric device id is taken as its text. In the base64 case the file holds the JSON escape
  // for a newline, so after parsing the value contains a real line break between blanks, which the
  // decoder has to skip.
  const std::vector<Case> cases = {
      {"edited public key, thumbprint and version",
       file_text("\"dev_x\"", key, "\"AAAA\"", "\"BBBB\"", "7"), "dev_x"},
      {"numeric device id", file_text("42", key), "42"},
      {"spaces inside the base64", file_text("\"dev_sp\"", key.substr(0, 10) + " \\n " + key.substr(10)), "dev_sp"},
      {"CR LF line ends", [&] {
         std::string t = file_text("\"dev_crlf\"", key), out;
         for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }(), "dev_crlf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file(), c.text);
    auto id = load();
    EXPECT_EQ(id->device_id(), c.device_id);
    EXPECT_EQ(id->public_key_b64u(), kTest1Public);
    EXPECT_EQ(id->key_thumbprint(), kTest1Thumbprint);
    EXPECT_EQ(read_bytes(file()), c.text);
  }
}

// A load that fails must not replace the file with a new identity, because the device would then
// lose the id and key it is known by.
TEST_F(IdentityStore, DamagedFilesFailAndStayAsTheyAre) {
  const std::string key = protected_test1();
  // This blob decrypts without error; it is the length check on the raw key, 31 bytes instead of
  // 32, that has to refuse it.
  const std::string short_key = qv::base64_encode(dpapi_protect(kTest1Secret.substr(0, 31)));
  std::string other_user;
  {
    // Seals the same key under a second fake. The scope ends before the load, which then runs
    // under the fixture's fake with a different master key.
    qv::test::ScopedFakeDpapi other;
    other_user = qv::base64_encode(dpapi_protect(kTest1Secret));
  }
  std::string no_device_id = file_text("\"d\"", key);
  // The 11 is the length of the name with its quotes. Changing one letter keeps the JSON valid, so
  // the member is missing rather than malformed.
  no_device_id.replace(no_device_id.find("\"device_id\""), 11, "\"device_ix\"");
  std::string no_key = file_text("\"d\"", key);
  // Likewise 23 characters, the 21 of the name and two quotes.
  no_key.replace(no_key.find("\"private_key_dpapi_b64\""), 23, "\"private_key_dpapi_b6x\"");
  // The next case needs a key ending in two padding signs, so that dropping one leaves a wrong
  // count. If the size of the sealed blob changes, this stops the test before that case loses its
  // meaning.
  ASSERT_EQ(key.substr(key.size() - 2), "==");
  const std::string short_padding = key.substr(0, key.size() - 1);

  struct Case {
    const char* what;
    std::string text;
    std::function<void()> expect_throw;
  };
  auto load_here = [this] { load(); };
  // The exception type tells the kinds of damage apart: out_of_range for a missing member,
  // parse_error for text that isn't acceptable JSON, type_error for JSON of the wrong shape,
  // invalid_argument for bad base64 or key length, and DpapiError for a blob this user can't open.
  // Excessive nesting counts as a parse error too.
  const std::vector<Case> cases = {
      {"missing private key", no_key, [&] { EXPECT_THROW(load_here(), nlohmann::json::out_of_range); }},
      {"missing device id", no_device_id, [&] { EXPECT_THROW(load_here(), nlohmann::json::out_of_range); }},
      {"not JSON", "{\"version\": 1,", [&] { EXPECT_THROW(load_here(), nlohmann::json::parse_error); }},
      {"empty file", "", [&] { EXPECT_THROW(load_here(), nlohmann::json::parse_error); }},
      {"60000 levels deep", "{\"device_id\": " + std::string(60000, '[') + std::string(60000, ']') + "}",
       [&] { EXPECT_THROW(load_here(), nlohmann::json::parse_error); }},
      // A number no double holds is malformed JSON, not an entry of the wrong kind.
      {"1e400", file_text("1e400", key), [&] { EXPECT_THROW(load_here(), nlohmann::json::parse_error); }},
      {"-1e400", file_text("-1e400", key), [&] { EXPECT_THROW(load_here(), nlohmann::json::parse_error); }},
      {"not an object", "[1, 2]", [&] { EXPECT_THROW(load_here(), nlohmann::json::type_error); }},
      {"bad base64 padding", file_text("\"d\"", "QUI"), [&] { EXPECT_THROW(load_here(), std::invalid_argument); }},
      {"one \"=\" short", file_text("\"d\"", short_padding), [&] { EXPECT_THROW(load_here(), std::invalid_argument); }},
      {"31-byte key", file_text("\"d\"", short_key), [&] { EXPECT_THROW(load_here(), std::invalid_argument); }},
      {"another user's file", file_text("\"d\"", other_user),
       [&] {
         // Written out because EXPECT_THROW checks the type only, and here the code in the message
         // matters.
         try {
           load_here();
           ADD_FAILURE() << "loaded";
         } catch (const DpapiError& e) {
           EXPECT_STREQ(e.what(), "CryptUnprotectData başarısız (WinError=2148073483).");
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(file(), c.text);
    c.expect_throw();
    EXPECT_EQ(read_bytes(file()), c.text);
    // Still one entry: the failed load left no temporary or second identity behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(IdentityStore, AFolderInTheWayIsAFileSystemError) {
  // A regular file stands where a folder is needed, once as the parent and once as the storage
  // folder itself.
  write_bytes(dir_ / "blocker", "x");
  EXPECT_THROW(load_or_create_device_identity((dir_ / "blocker" / "sub").string()), std::filesystem::filesystem_error);
  EXPECT_THROW(load_or_create_device_identity((dir_ / "blocker").string()), std::filesystem::filesystem_error);
}

TEST_F(IdentityStore, ScopesNameTheirOwnFiles) {
  // The scope is trimmed but keeps its case. The name holds the first 16 hex digits of its
  // SHA-256, that is 8 bytes, so the account name itself never appears in the folder.
  EXPECT_EQ(_scoped_identity_filename(), "device_identity.json");
  EXPECT_EQ(_scoped_identity_filename("   "), "device_identity.json");
  EXPECT_EQ(_scoped_identity_filename(" abc "), _scoped_identity_filename("abc"));
  EXPECT_NE(_scoped_identity_filename("ABC"), _scoped_identity_filename("abc"));
  EXPECT_EQ(_scoped_identity_filename("abc"),
            "device_identity_" + qv::hex_lower(qv::sha256("abc")).substr(0, 16) + ".json");
  const std::string name = _scoped_identity_filename("user-17");
  // The prefix with its underscore is 16 characters, the digits 16 and the extension 5, 37 in all.
  ASSERT_EQ(name.size(), 16u + 16 + 5);
  EXPECT_EQ(name.substr(16, 16).find_first_not_of("0123456789abcdef"), std::string::npos);

  // A blank scope is the per-installation file, and never counts as a scoped identity.
  auto installation = load("   ");
  EXPECT_EQ(installation->identity_path(), file().string());
  EXPECT_FALSE(has_scoped_device_identity(dir_.string(), "   "));
  EXPECT_FALSE(has_scoped_device_identity(std::string("/nonexistent/never/looked/at"), "   "));

  EXPECT_FALSE(has_scoped_device_identity(dir_.string(), "abc"));
  auto scoped = load(" abc ");
  // Created with blanks round the scope and found without them, so both functions must trim in the
  // same way.
  EXPECT_TRUE(has_scoped_device_identity(dir_.string(), "abc"));
  EXPECT_FALSE(has_scoped_device_identity(dir_.string(), "ABC"));
  EXPECT_EQ(scoped->identity_path(), (dir_ / _scoped_identity_filename("abc")).string());
  EXPECT_NE(scoped->device_id(), installation->device_id());
  EXPECT_EQ(load("abc")->device_id(), scoped->device_id());
}

TEST_F(IdentityStore, SixteenThreadsCreatingOneScopeMakeOneIdentity) {
  // Sized up front, so the vector never moves and each thread can write to its own element without
  // a lock. The elements are read only after the joins.
  std::vector<std::shared_ptr<const ClientDeviceIdentity>> got(16);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&g, this] { g = load("shared-account"); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->device_id(), got[0]->device_id());
    EXPECT_EQ(g->public_key_b64u(), got[0]->public_key_b64u());
  }
  // One file in the folder: the threads that lost the race took over the winner's identity and
  // left no temporaries.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(load("shared-account")->public_key_b64u(), got[0]->public_key_b64u());
  // Creating the master key is subject to the same race, and a second key would make blobs sealed
  // under the first unreadable.
  EXPECT_EQ(dpapi_.store().keys_made(), 1);
}

// Sets or unsets environment variables for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. The environment belongs to the whole process, so no other thread should be using it
  // meanwhile.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again, not left as an empty string, as code may
    // treat the two differently.
    for (const auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DeviceStorageDir, LocalAppDataThenAbsoluteXdgDataHomeThenHome) {
  using V = std::optional<std::string>;
  struct Case {
    V local, xdg, home;
    std::string expected;
  };
  // An empty variable counts as unset. LOCALAPPDATA is used as it stands, even in Windows form,
  // and its trailing slash isn't doubled. A relative XDG_DATA_HOME is passed over in favour of the
  // home folder.
  const std::vector<Case> cases = {
      {"/la", "/xdg", "/home/u", "/la/QV_Orvanta"},
      {"C:/Users/u/AppData/Local/", "/xdg", "/home/u", "C:/Users/u/AppData/Local/QV_Orvanta"},
      {"", "/xdg", "/home/u", "/xdg/QV_Orvanta"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/QV_Orvanta"},
      {std::nullopt, "relative/xdg", "/home/u", "/home/u/.local/share/QV_Orvanta"},
      {"", "", "/home/u", "/home/u/.local/share/QV_Orvanta"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/QV_Orvanta"},
  };
  for (const auto& c : cases) {
    // Lives for one round only, so each case starts from the real environment and not from the
    // previous case.
    ScopedEnv env({{"LOCALAPPDATA", c.local}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(default_device_storage_dir(), c.expected);
  }
}

TEST_F(IdentityStore, AbsentOrEmptyStorageDirMeansTheDataDirectory) {
  // Points the default location into the test's folder, so the test doesn't touch the real
  // identity of the user running it.
  ScopedEnv env({{"LOCALAPPDATA", dir_.string()}});
  auto id = load_or_create_device_identity(std::string());
  EXPECT_EQ(id->identity_path(), (dir_ / "QV_Orvanta" / "device_identity.json").string());
  EXPECT_EQ(load_or_create_device_identity()->device_id(), id->device_id());
  // The unscoped file now exists in the data directory, yet it must not count as an identity for
  // scope x.
  EXPECT_TRUE(has_scoped_device_identity(std::nullopt, "x") == false);
}

}  // namespace
