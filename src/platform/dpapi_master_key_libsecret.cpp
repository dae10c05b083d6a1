// The per-user DPAPI master keys: a Secret Service item per key, or, when no Secret Service
// answers, the 0600 file "dpapi_master.key" in a 0700 folder we own. A key is made only by
// current_key() and only when neither place holds one; find_key() never makes one.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "common/atomic_file.h"
#include "common/crypto.h"
#include "common/tolerated.h"
#include "platform/dpapi.h"
#include "platform/user_dirs.h"

namespace qv::win {
namespace {

constexpr size_t kKeyLen = 32;
constexpr const char* kKeyFileName = "dpapi_master.key";
constexpr const char* kPurpose = "dpapi-master-key";

const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {
      "org.qv_orvanta.DpapiMasterKey", SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> key_from_hex(std::string_view hex) {
  if (hex.size() != 2 * kKeyLen) return std::nullopt;
  std::string out(kKeyLen, '\0');
  for (size_t i = 0; i < kKeyLen; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string new_key() { return qv::random_bytes(kKeyLen); }

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// --- Secret Service -------------------------------------------------------------------------

using Answer = MasterKeyKeyring::Answer;

class LibsecretKeyring final : public MasterKeyKeyring {
 public:
  Answer lookup(const std::string& key_id_hex, std::string& key_out) override {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!service) {
      g_clear_error(&err);
      return Answer::no_service;
    }
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
    if (!key_id_hex.empty()) g_hash_table_insert(attrs, const_cast<char*>("key_id"), const_cast<char*>(key_id_hex.c_str()));
    // Locked items too: a password lookup passes them over, and the client would then act as if
    // it had no key (a new one, or an identity it cannot open). By attributes only: a locked
    // item does not show its schema name to a search.
    GList* items = secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    g_hash_table_unref(attrs);
    struct Release {
      SecretService* service;
      GList*& items;
      ~Release() {
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
      }
    } release{service, items};
    if (err) {
      g_clear_error(&err);
      return Answer::no_service;
    }
    GList* locked = nullptr;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) {
        locked = g_list_append(locked, item);
      } else if (read_key(item, key_out)) {
        g_list_free(locked);
        return Answer::found;
      }
    }
    if (!locked) return Answer::none;
    // The keyring's own prompt asks for its password; this blocks until it is answered.
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, locked, nullptr, &unlocked, &err);
    g_list_free(locked);
    const std::string why = err ? err->message : "the unlock was cancelled";
    g_clear_error(&err);
    g_list_free_full(unlocked, g_object_unref);
    // What the prompt unlocked can be read now; the items' cached locked flag may lag behind.
    for (GList* l = items; l; l = l->next) {
      if (read_key(static_cast<SecretItem*>(l->data), key_out)) return Answer::found;
    }
    if (count <= 0) throw KeyringLockedError("the keyring that holds the DPAPI master key stayed locked: " + why);
    return Answer::none;
  }

  void store(const std::string& key) override {
    std::string hex = qv::hex_lower(key);
    const std::string id = qv::hex_lower(master_key_id(key));
    GError* err = nullptr;
    const gboolean ok = secret_password_store_sync(master_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                   "QV Orvanta DPAPI master key", hex.c_str(), nullptr, &err, "purpose",
                                                   kPurpose, "key_id", id.c_str(), nullptr);
    OPENSSL_cleanse(hex.data(), hex.size());
    if (!ok) {
      // The text names the failure, never the key.
      std::string msg = err ? err->message : "the request was dismissed";
      g_clear_error(&err);
      throw MasterKeyError("the Secret Service did not keep the DPAPI master key: " + msg);
    }
  }

 private:
  // The key an unlocked item holds; false when its secret cannot be read or is no key.
  static bool read_key(SecretItem* item, std::string& key_out) {
    if (!secret_item_load_secret_sync(item, nullptr, nullptr)) return false;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return false;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> key = key_from_hex(std::string_view(bytes, length));
    secret_value_unref(value);
    if (!key) return false;
    key_out = std::move(*key);
    return true;
  }
};

// --- notices --------------------------------------------------------------------------------

std::mutex g_sink_mu;
std::function<void(const std::string&)> g_sink;  // under g_sink_mu
MasterKeyWaitHooks g_wait_hooks;                 // under g_sink_mu

void notify(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    sink = g_sink;
  }
  if (sink) {
    try {
      sink(text);
    } catch (...) {
      // A notice never fails the key step.
    }
  } else {
    std::fprintf(stderr, "qv_parlivo: %s\n", text.c_str());
  }
}

// Calls one of the wait hooks.
template <class Call>
void tell_wait_hooks(Call call) {
  MasterKeyWaitHooks hooks;
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    hooks = g_wait_hooks;
  }
  ignoring_failure("a hook never fails the key step", [&] { call(hooks); });
}

// While it lives, a keyring call is under way: past the delay the user is told once that a
// keyring dialog may be waiting for them (libsecret's calls block until it is answered), and
// told again when the wait is over.
class KeyringWaitNotice {
 public:
  explicit KeyringWaitNotice(double after_sec)
      : thread_([this, after_sec] {
          std::unique_lock<std::mutex> lock(mu_);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(after_sec);
          if (!cv_.wait_until(lock, deadline, [this] { return done_; })) {
            announced_ = true;
            lock.unlock();
            const std::string text =
                "waiting for the system keyring (Secret Service) to keep or give the client's key: a password "
                "dialog of the keyring is open on your desktop, to unlock the keyring or to make one. Answer it to "
                "go on.";
            notify(text);
            tell_wait_hooks([&](const MasterKeyWaitHooks& h) {
              if (h.began) h.began(text);
            });
          }
        }) {}
  ~KeyringWaitNotice() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (announced_) {
      tell_wait_hooks([](const MasterKeyWaitHooks& h) {
        if (h.over) h.over();
      });
    }
  }
  KeyringWaitNotice(const KeyringWaitNotice&) = delete;
  KeyringWaitNotice& operator=(const KeyringWaitNotice&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;       // under mu_
  bool announced_ = false;  // under mu_ until the thread is joined
  std::thread thread_;
};

// --- key file -------------------------------------------------------------------------------

std::string home_dir() {
  if (auto home = qv::win::home_directory()) return *home;
  throw MasterKeyError("no home directory for the DPAPI key file");
}

}  // namespace

std::string default_master_key_dir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  std::string base = (x && x[0] == '/') ? std::string(x) : home_dir() + "/.config";
  return base + "/QV_Orvanta";
}

namespace {

// Makes every missing folder of `path` with mode 0700.
void make_private_dirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw MasterKeyError(errno_text("mkdir"));
  }
}

class KeyFile {
 public:
  explicit KeyFile(std::string dir) : dir_(std::move(dir)) {}

  // The key in the file, nothing when there is no file; a file or folder that is not ours, or
  // not a 32-byte regular file, is an error.
  std::optional<std::string> read() const {
    Fd dir{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      throw MasterKeyError(errno_text("open DPAPI key folder"));
    }
    check_owned(dir.fd, S_IFDIR);
    qv::remove_stale_temporaries_at(dir.fd, kKeyFileName);
    return read_at(dir.fd);
  }

  // The key in the file, making the file when there is none. Two makers race safely: the
  // first link wins and the other reads the winner's key.
  std::string read_or_create() const {
    make_private_dirs(dir_);
    Fd dir{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) throw MasterKeyError(errno_text("open DPAPI key folder"));
    check_owned(dir.fd, S_IFDIR);
    qv::remove_stale_temporaries_at(dir.fd, kKeyFileName);
    if (auto key = read_at(dir.fd)) return std::move(*key);

    std::string key = new_key();
    // Named as every atomic write's temporary, so one clean-up rule covers both.
    const std::string tmp = qv::atomic_temporary_name(kKeyFileName);
    {
      Fd f{::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
      if (f.fd < 0) throw MasterKeyError(errno_text("create DPAPI key file"));
      const bool written = ::fchmod(f.fd, 0600) == 0 && ::write(f.fd, key.data(), kKeyLen) == static_cast<ssize_t>(kKeyLen) &&
                           ::fsync(f.fd) == 0;
      if (!written) {
        const std::string msg = errno_text("write DPAPI key file");
        ::unlinkat(dir.fd, tmp.c_str(), 0);
        throw MasterKeyError(msg);
      }
    }
    const int linked = ::linkat(dir.fd, tmp.c_str(), dir.fd, kKeyFileName, 0);
    const int link_errno = errno;
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    if (linked != 0) {
      OPENSSL_cleanse(key.data(), key.size());
      if (link_errno == EEXIST) {
        if (auto winner = read_at(dir.fd)) return std::move(*winner);
      }
      errno = link_errno;
      throw MasterKeyError(errno_text("link DPAPI key file"));
    }
    ::fsync(dir.fd);
    return key;
  }

 private:
  static void check_owned(int fd, mode_t type) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw MasterKeyError(errno_text("stat DPAPI key file"));
    if ((st.st_mode & S_IFMT) != type || st.st_uid != ::geteuid()) {
      throw MasterKeyError("the DPAPI key file or its folder is not the user's own");
    }
  }

  static std::optional<std::string> read_at(int dir_fd) {
    Fd f{::openat(dir_fd, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      throw MasterKeyError(errno_text("open DPAPI key file"));
    }
    check_owned(f.fd, S_IFREG);
    std::string key(kKeyLen + 1, '\0');
    ssize_t got = 0;
    while (static_cast<size_t>(got) < key.size()) {
      const ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw MasterKeyError(errno_text("read DPAPI key file"));
      if (n == 0) break;
      got += n;
    }
    if (static_cast<size_t>(got) != kKeyLen) {
      OPENSSL_cleanse(key.data(), key.size());
      throw MasterKeyError("the DPAPI key file is damaged");
    }
    key.resize(kKeyLen);
    return key;
  }

  std::string dir_;
};

// --- the store ------------------------------------------------------------------------------

class DefaultMasterKeyStore final : public MasterKeyStore {
 public:
  explicit DefaultMasterKeyStore(const MasterKeyStoreOptions& opts)
      : use_keyring_(opts.use_secret_service),
        key_file_dir_(opts.key_file_dir),
        keyring_(opts.keyring ? opts.keyring : std::make_shared<LibsecretKeyring>()),
        notice_after_sec_(opts.keyring_notice_after_sec) {}

  std::string current_key() override {
    std::lock_guard<std::mutex> lock(create_mutex_);
    Answer keyring = Answer::no_service;
    if (use_keyring_) {
      std::string key;
      keyring = lookup("", key);
      if (keyring == Answer::found) return key;
    }
    const KeyFile file = key_file();
    if (auto key = file.read()) return std::move(*key);
    if (keyring == Answer::none) {
      std::string key = new_key();
      try {
        KeyringWaitNotice notice(notice_after_sec_);
        keyring_->store(key);
        return key;
      } catch (const MasterKeyError& refused) {
        // A refused or dismissed keyring is treated as no keyring: the key file keeps the key.
        OPENSSL_cleanse(key.data(), key.size());
        std::string where;
        try {
          where = key_file_dir_.empty() ? default_master_key_dir() : key_file_dir_;
        } catch (const MasterKeyError&) {
        }
        notify(std::string("the system keyring did not keep the client's key (") + refused.what() +
               "); it is kept in the key file \"" + where + "/" + kKeyFileName + "\" instead.");
      }
    }
    return file.read_or_create();
  }

  std::optional<std::string> find_key(std::string_view key_id) override {
    std::exception_ptr stayed_locked;
    if (use_keyring_) {
      std::string key;
      try {
        if (lookup(qv::hex_lower(key_id), key) == Answer::found && master_key_id(key) == key_id) return key;
      } catch (const KeyringLockedError&) {
        stayed_locked = std::current_exception();  // unless the key file has it
      }
    }
    try {
      auto key = key_file().read();
      if (key && master_key_id(*key) == key_id) return key;
      if (key) OPENSSL_cleanse(key->data(), key->size());
    } catch (const MasterKeyError&) {
      // A key file we cannot trust holds no key for anyone.
    }
    if (stayed_locked) std::rethrow_exception(stayed_locked);
    return std::nullopt;
  }

 private:
  // Resolved per call, so a missing home directory is a failed call, not a failed start.
  KeyFile key_file() const { return KeyFile(key_file_dir_.empty() ? default_master_key_dir() : key_file_dir_); }

  Answer lookup(const std::string& key_id_hex, std::string& key_out) {
    KeyringWaitNotice notice(notice_after_sec_);
    return keyring_->lookup(key_id_hex, key_out);
  }

  bool use_keyring_;
  std::string key_file_dir_;
  std::shared_ptr<MasterKeyKeyring> keyring_;
  double notice_after_sec_;
  std::mutex create_mutex_;  // one maker per process
};

}  // namespace

void set_master_key_notice_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_sink = std::move(sink);
}

void set_master_key_wait_hooks(MasterKeyWaitHooks hooks) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_wait_hooks = std::move(hooks);
}

std::shared_ptr<MasterKeyStore> make_master_key_store(const MasterKeyStoreOptions& opts) {
  return std::make_shared<DefaultMasterKeyStore>(opts);
}

}  // namespace qv::win
