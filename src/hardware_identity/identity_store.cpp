// The identity files: where they live, their names, and loading or creating one.
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/json_parse.h"
#include "common/json_text.h"
#include "common/py_value.h"
#include "common/unicode.h"
#include "hardware_identity/device_identity.h"
#include "platform/user_dirs.h"
#include "hardware_identity/dpapi_protection.h"
#include "hardware_identity/ed25519_keys.h"

namespace qv::hardware_identity {
namespace {

constexpr size_t kRawKeyLen = 32;

// Wipes a raw private key when it goes out of scope.
struct RawKey {
  std::string bytes;
  ~RawKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reports the current errno, so call it directly after the failing call, before anything else can
// overwrite the value.
[[noreturn]] void throw_errno(const std::string& what, const std::string& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

std::string home_dir() { return qv::win::home_directory().value_or("/"); }

// Adds a slash only where one is missing: "/" and "a" give "/a", "/x" and "a" give "/x/a".
std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// An absent scope and one of only white space both become "", so both select the unscoped
// identity.
std::string clean_scope(const std::optional<std::string>& scope) { return scope ? qv::py_strip(*scope) : ""; }

std::string storage_dir_or_default(const std::optional<std::string>& storage_dir) {
  return storage_dir && !storage_dir->empty() ? *storage_dir : default_device_storage_dir();
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// mkdir -p; folders made here are private to the user (0700).
void make_dirs(const std::string& dir) {
  // Creates each prefix that ends before a slash or at the end of the text. For "/a/b" it stops at
  // end 2 and 4, making "/a" and then "/a/b". Starting at 1 skips the empty prefix before a
  // leading slash.
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    const std::string prefix = dir.substr(0, end);
    // EEXIST is accepted for whatever already has that name; the stat after the loop checks that
    // the last one really is a directory.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) throw_errno("cannot create directory", prefix);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw_errno("cannot create directory", dir);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    throw_errno("cannot create directory", dir);
  }
}

// One lock per identity file, so concurrent first loads create one identity, not two.
std::mutex& path_lock(const std::string& dir, const std::string& name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::string key = join(dir, name);
  // Resolving the directory gives two spellings of it, such as one through a symbolic link, the
  // same lock. The directory must exist for this, otherwise the key stays the text as given.
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    key = join(real, name);
    std::free(real);
  }
  std::lock_guard<std::mutex> lock(registry_mutex);
  // Entries are never removed and each mutex has its own heap block, so the returned reference
  // stays valid after registry_mutex is released and while the map grows.
  auto& slot = registry[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_errno("cannot open identity file", path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw_errno("cannot read identity file", path);
  return text.str();
}

// Public key and thumbprint are derived from the private key here, for loaded and new identities
// alike, so they cannot disagree with the key that signs.
std::shared_ptr<const ClientDeviceIdentity> make_identity(std::string device_id, PrivateKey key, std::string path) {
  const std::string pub = detail::ed25519_raw_public(key);
  return std::make_shared<const ClientDeviceIdentity>(std::move(device_id), std::move(key), _b64url_encode(pub),
                                                      _compute_jkt(pub), std::move(path));
}

// Reads just the sealed private key and the device id; the public key and thumbprint in the file
// are not consulted. A missing field or a failed step throws before an identity exists.
std::shared_ptr<const ClientDeviceIdentity> load_identity(const std::string& path) {
  const json data = qv::parse_json(read_file(path));
  const std::string b64 = data.at("private_key_dpapi_b64").get<std::string>();
  for (unsigned char c : b64) {
    if (c >= 0x80) throw std::invalid_argument("private_key_dpapi_b64 is not ASCII text");
  }
  // Held in a RawKey so that the unsealed bytes are wiped on every exit, including when the key
  // import throws.
  RawKey raw{dpapi_unprotect(qv::base64_decode(b64))};
  PrivateKey key = detail::ed25519_from_raw(raw.bytes);
  return make_identity(qv::py_text(data.at("device_id")), std::move(key), path);
}

// Must run under the path lock, after the check that no file exists, because it writes to the path
// without looking.
std::shared_ptr<const ClientDeviceIdentity> create_identity(const std::string& path) {
  std::string device_id = "dev_" + qv::uuid4_hex();
  RawKey raw;
  PrivateKey key = detail::ed25519_generate(raw.bytes);
  // Built first so that the record can take its public values from it. It is returned only after
  // the write succeeds; if sealing or writing throws, the caller gets no identity that the disk
  // lacks.
  auto identity = make_identity(std::move(device_id), std::move(key), path);

  json record = json::object();
  record["version"] = 1;
  record["device_id"] = identity->device_id();
  record["public_key_b64u"] = identity->public_key_b64u();
  record["key_thumbprint"] = identity->key_thumbprint();
  record["private_key_dpapi_b64"] = qv::base64_encode(dpapi_protect(raw.bytes));
  // fsynced before the rename and the folder after it: the file is never replaced later, so a
  // crash must not leave it empty.
  qv::atomic_write_file(path, qv::json_file_text(record, "\n"), qv::AtomicWriteOptions{0600});
  return identity;
}

}  // namespace

std::string default_device_storage_dir() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return join(local, "QV_Orvanta");
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return join(data, "QV_Orvanta");
  return join(home_dir(), ".local/share/QV_Orvanta");
}

std::string _scoped_identity_filename(const std::optional<std::string>& account_scope) {
  const std::string scope = clean_scope(account_scope);
  if (scope.empty()) return "device_identity.json";
  // Sixteen hex digits are the first 8 bytes of the digest. The account text itself does not
  // appear in the name, so characters such as "/" in a scope cannot affect the path.
  return "device_identity_" + qv::hex_lower(qv::sha256(scope)).substr(0, 16) + ".json";
}

bool has_scoped_device_identity(const std::optional<std::string>& storage_dir,
                                const std::optional<std::string>& account_scope) {
  const std::string scope = clean_scope(account_scope);
  if (scope.empty()) return false;
  // Builds the name with the same function as the loader, so both look at the same file. The
  // directory is not created here.
  return path_exists(join(storage_dir_or_default(storage_dir), _scoped_identity_filename(scope)));
}

std::shared_ptr<const ClientDeviceIdentity> load_or_create_device_identity(
    const std::optional<std::string>& storage_dir, const std::optional<std::string>& account_scope) {
  const std::string dir = storage_dir_or_default(storage_dir);
  // Comes before path_lock, which can resolve only a directory that exists.
  make_dirs(dir);
  const std::string name = _scoped_identity_filename(account_scope);
  const std::string path = join(dir, name);
  // A caller that waited here finds the file the first one wrote and loads it.
  std::lock_guard<std::mutex> lock(path_lock(dir, name));
  // A creation killed midway left its temporary, with a sealed key in it, beside the file.
  qv::remove_stale_temporaries(path);
  // Check and creation happen under one lock; releasing it between them would let two threads each
  // create an identity.
  if (path_exists(path)) return load_identity(path);
  return create_identity(path);
}

std::string _compute_jkt(std::string_view public_key_raw) {
  if (public_key_raw.size() != kRawKeyLen) throw std::invalid_argument("An Ed25519 public key must be 32 bytes long");
  // RFC 7638 hashes the required members in alphabetical order without white space, so this exact
  // text matters: a space or another order gives a different thumbprint. The base64url value needs
  // no JSON escaping.
  const std::string jwk = R"({"crv":"Ed25519","kty":"OKP","x":")" + _b64url_encode(public_key_raw) + "\"}";
  return _b64url_encode(qv::sha256(jwk));
}

std::string _b64url_encode(std::string_view data) { return qv::base64url_encode(data); }

}  // namespace qv::hardware_identity
