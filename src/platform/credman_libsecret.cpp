// Credential Manager over the Secret Service (libsecret): one item per (target name, type).
// Writes and deletes take one process-wide lock, so a replace (create, then drop any older item
// of the same target and type) is never interleaved with another in this process.
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/credman.h"

namespace qv::win {
namespace {

constexpr const char* kContentType = "application/octet-stream";

// Matched on attributes only: an item another tool stored with the same attributes counts.
const SecretSchema* credential_schema() {
  // Static because libsecret is handed a pointer to it. The null entry ends the attribute list,
  // and the type is declared as a string since key_attributes() stores it in decimal, "1" for a
  // generic credential.
  static const SecretSchema schema = {
      "org.qv_orvanta.Credential", SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// --- small owners for GLib objects ------------------------------------------------------------

struct Error {
  // GLib wants the error slot to be null on entry, so one Error can serve several calls only as
  // long as the earlier ones succeeded.
  GError* e = nullptr;
  ~Error() { g_clear_error(&e); }
  GError** out() { return &e; }
  explicit operator bool() const { return e != nullptr; }
};

template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) g_object_unref(p);
  }
};

struct ItemList {
  GList* items = nullptr;
  // Drops the reference held on each element along with the list nodes. An empty list is a null
  // pointer, which is accepted here.
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  // The table releases its keys and values with g_free, so set() must hand it copies made by
  // g_strdup.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  ~Attributes() { g_hash_table_unref(table); }
  void set(const char* key, const std::string& value) { g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str())); }
};

// The key holds no user name, so a search with it finds the items of every user for that target.
// write() adds the user to its table before it creates the item.
Attributes key_attributes(const std::u16string& target, DWORD type) {
  Attributes a;
  a.set("target", from_wide(target.c_str()));
  a.set("type", std::to_string(type));
  return a;
}

// Expects a non-null error. It separates a missing bus or service from a service that answered
// with a failure, because callers of code_of() choose their own code for the first case.
bool service_missing(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_DISCONNECTED ||
           e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND;
  }
  return e->domain == G_IO_ERROR && (e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_NOT_FOUND);
}

// Not a Windows code: an item the search found was deleted before we read it (another thread or
// process changed the keyring meanwhile), so the call is tried again.
constexpr DWORD kVanished = 0xFFFFFFFF;
// Bounds the loops in read() and remove(), so an item that keeps being replaced cannot hold the
// caller forever.
constexpr int kAttempts = 4;

// The last error for a Secret Service failure; `unavailable` when the service is not there.
DWORD code_of(const GError* e, DWORD unavailable) {
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return ERROR_ACCESS_DENIED;
  // gnome-keyring answers "Object does not exist at path" as an unknown method.
  if ((e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
      (e->domain == G_DBUS_ERROR && (e->code == G_DBUS_ERROR_UNKNOWN_OBJECT || e->code == G_DBUS_ERROR_UNKNOWN_METHOD))) {
    return kVanished;
  }
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) return ERROR_ACCESS_DENIED;
  if (service_missing(e)) return unavailable;
  return ERROR_INTERNAL_ERROR;
}

// Returns FALSE_ so that callers can end with it directly. The retry code must not reach
// SetLastError: read() and remove() filter it out beforehand, but write() does not retry and can
// pass it in, which then shows as 1359.
BOOL fail(DWORD code) {
  SetLastError(code == kVanished ? ERROR_INTERNAL_ERROR : code);
  return FALSE_;
}

std::string object_path(gpointer proxy) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy)); }

// Unlocks `object` (an item or a collection) when it is locked; false when it stays locked
// (a dismissed prompt or a refusal).
bool ensure_unlocked(SecretService* svc, gpointer object, bool locked) {
  // The caller passes the lock state because items and collections have different getters for it.
  if (!locked) return true;
  // A node on the stack is enough for a list of one and must not be freed. The returned list, by
  // contrast, holds references that have to be dropped.
  GList one{object, nullptr, nullptr};
  Error err;
  GList* unlocked = nullptr;
  const gint n = secret_service_unlock_sync(svc, &one, nullptr, &unlocked, err.out());
  g_list_free_full(unlocked, g_object_unref);
  // A dismissed prompt need not be an error; it can show as a count of 0.
  return !err && n > 0;
}

// Each operation checks its arguments, connects, and then works on the items that match target and
// type. write() and remove() keep change_mutex_ through their service calls. read() does not take
// it, so it can meet a replace halfway and relies on picking the newest item and on retries.
class LibsecretCredentials final : public CredentialFacility {
 public:
  BOOL write(CREDENTIALW* credential, DWORD flags) override {
    if (DWORD code = detail::check_write(credential, flags)) return fail(code);
    const CredentialValues v = detail::values_of(*credential);
    std::lock_guard<std::mutex> lock(change_mutex_);
    Ref<SecretService> svc;
    if (!connect(svc)) return fail(ERROR_NO_SUCH_LOGON_SESSION);

    const char* alias = v.persist == CRED_PERSIST_SESSION ? SECRET_COLLECTION_SESSION : SECRET_COLLECTION_DEFAULT;
    Error err;
    Ref<SecretCollection> col;
    col.p = secret_collection_for_alias_sync(svc.p, alias, SECRET_COLLECTION_NONE, nullptr, err.out());
    if (err) return fail(code_of(err.e, ERROR_NO_SUCH_LOGON_SESSION));
    if (!col.p) return fail(ERROR_NO_SUCH_LOGON_SESSION);  // no collection to keep it in
    // An item cannot be created in a locked collection, so the unlock comes first. It may show a
    // prompt and wait for the user while change_mutex_ is held.
    if (!ensure_unlocked(svc.p, col.p, secret_collection_get_locked(col.p))) return fail(ERROR_ACCESS_DENIED);

    Attributes attrs = key_attributes(v.target_name, v.type);
    // Stored as an empty value when there is no user name; read_once() maps that back to a null
    // UserName.
    attrs.set("user", v.user_name ? from_wide(v.user_name->c_str()) : std::string());
    const std::string label = v.comment ? from_wide(v.comment->c_str()) : std::string();
    std::string blob = v.blob.value_or(std::string());
    // secret_value_new copies the bytes, so this buffer can be wiped before the service is called.
    SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), kContentType);
    OPENSSL_cleanse(blob.data(), blob.size());
    Ref<SecretItem> item;
    // Replaces just an item of this collection with equal attributes, the user included. An item
    // for the same target with user "bob" survives a write for "amy" here and is left to
    // drop_others().
    item.p = secret_item_create_sync(col.p, credential_schema(), attrs.table, label.c_str(), value,
                                     SECRET_ITEM_CREATE_REPLACE, nullptr, err.out());
    secret_value_unref(value);
    if (err || !item.p) return fail(err ? code_of(err.e, ERROR_NO_SUCH_LOGON_SESSION) : ERROR_INTERNAL_ERROR);
    // Runs after the create has succeeded, so a failed create leaves the older items in place.
    drop_others(svc.p, v.target_name, v.type, object_path(item.p));
    return TRUE_;
  }

  BOOL read(LPCWSTR target_name, DWORD type, DWORD flags, CREDENTIALW** credential) override {
    // Checked before *credential is written, since that pointer may be null. Past this point a
    // failed read leaves null in it.
    if (DWORD code = detail::check_read(target_name, flags, credential)) return fail(code);
    *credential = nullptr;
    Ref<SecretService> svc;
    if (!connect(svc)) return fail(ERROR_NOT_FOUND);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Each attempt repeats the search, because the objects found before may stand for deleted
      // items.
      const DWORD code = read_once(svc.p, target_name, type, credential);
      if (code == ERROR_SUCCESS) return TRUE_;
      if (code != kVanished) return fail(code);
    }
    return fail(ERROR_NOT_FOUND);  // it keeps vanishing: it is being deleted
  }

  BOOL remove(LPCWSTR target_name, DWORD type, DWORD flags) override {
    if (DWORD code = detail::check_delete(target_name, flags)) return fail(code);
    std::lock_guard<std::mutex> lock(change_mutex_);
    Ref<SecretService> svc;
    if (!connect(svc)) return fail(ERROR_NOT_FOUND);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const DWORD code = remove_once(svc.p, target_name, type);
      if (code == ERROR_SUCCESS) return TRUE_;
      if (code != kVanished) return fail(code);
    }
    return fail(ERROR_NOT_FOUND);
  }

  void free(void* buffer) override { detail::free_block(buffer); }

 private:
  static DWORD read_once(SecretService* svc, LPCWSTR target_name, DWORD type, CREDENTIALW** credential) {
    const std::u16string target(target_name);
    Attributes attrs = key_attributes(target, type);
    Error err;
    ItemList found;
    // Without SECRET_SEARCH_ALL the search could return a single match and miss the newest one.
    found.items = secret_service_search_sync(
        svc, credential_schema(), attrs.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        err.out());
    if (err) return code_of(err.e, ERROR_NOT_FOUND);
    // Several items can exist when another process raced a write: the newest one answers.
    SecretItem* item = nullptr;
    for (GList* l = found.items; l; l = l->next) {
      auto* it = static_cast<SecretItem*>(l->data);
      // The comparison is strict, so among equal stamps the first in the list stays: with 100,
      // 300, 300 the second item is chosen.
      if (!item || secret_item_get_modified(it) > secret_item_get_modified(item)) item = it;
    }
    if (!item) return ERROR_NOT_FOUND;
    SecretValue* secret = secret_item_get_secret(item);
    if (!secret) {
      if (secret_item_get_locked(item)) return ERROR_ACCESS_DENIED;  // the unlock was refused
      // Loading the secrets of a batch fails when one item vanished meanwhile: ask this one alone.
      Error load;
      if (!secret_item_load_secret_sync(item, nullptr, load.out())) {
        return load ? code_of(load.e, ERROR_NOT_FOUND) : ERROR_INTERNAL_ERROR;
      }
      secret = secret_item_get_secret(item);
      // The load reported success but there is still no secret, so read() is told to search again.
      if (!secret) return kVanished;
    }

    CredentialValues out;
    out.type = type;
    out.target_name = target;
    gchar* label = secret_item_get_label(item);
    // An empty label counts as no comment, so a credential written with an empty Comment reads
    // back with a null one.
    if (label && *label) out.comment = to_wide(label);
    g_free(label);
    GHashTable* item_attrs = secret_item_get_attributes(item);
    if (const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attrs, "user")); user && *user) {
      out.user_name = to_wide(user);
    }
    g_hash_table_unref(item_attrs);
    out.last_written = detail::filetime_from_unix(static_cast<int64_t>(secret_item_get_modified(item)));
    // The item does not record its persist value. It is derived from the collection, so a
    // credential written with 3 reads back as 2.
    out.persist = in_session_collection(svc, item) ? CRED_PERSIST_SESSION : CRED_PERSIST_LOCAL_MACHINE;
    gsize len = 0;
    const gchar* bytes = secret_value_get(secret, &len);
    // The explicit length keeps zero bytes inside the blob. The copy is needed because `bytes`
    // belongs to `secret`, which is released next.
    out.blob = std::string(bytes ? bytes : "", bytes ? len : 0);
    secret_value_unref(secret);
    *credential = detail::make_block(out);
    OPENSSL_cleanse(out.blob->data(), out.blob->size());
    if (!*credential) return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
  }

  // Deletes all matches and not just the newest, or an older one would turn up in the next read.
  // When one delete fails, those before it have already taken effect. The retry code can come only
  // from the search, as the loop passes over vanished items.
  static DWORD remove_once(SecretService* svc, LPCWSTR target_name, DWORD type) {
    Attributes attrs = key_attributes(target_name, type);
    Error err;
    ItemList found;
    found.items = secret_service_search_sync(svc, credential_schema(), attrs.table,
                                             static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                             nullptr, err.out());
    if (err) return code_of(err.e, ERROR_NOT_FOUND);
    if (!found.items) return ERROR_NOT_FOUND;
    for (GList* l = found.items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) return ERROR_ACCESS_DENIED;
      Error del;
      if (!secret_item_delete_sync(item, nullptr, del.out())) {
        const DWORD code = del ? code_of(del.e, ERROR_NOT_FOUND) : ERROR_INTERNAL_ERROR;
        if (code != kVanished) return code;  // one that vanished meanwhile is gone anyway
      }
    }
    return ERROR_SUCCESS;
  }

  // The session's Secret Service (libsecret keeps one per process), or false when there is no
  // bus or no service on it.
  static bool connect(Ref<SecretService>& svc) {
    Error err;
    svc.p = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
    return !err && svc.p;
  }

  static bool in_session_collection(SecretService* svc, SecretItem* item) {
    // One ReadAlias round trip; a collection object would load all its properties first.
    Error err;
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(svc), "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_SESSION),
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out());
    // A failed call gives false, and the credential is then reported as local machine.
    if (!reply) return false;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The path is lent by `reply`, so the prefix must be built before the unref. The added slash
    // keeps "/c/session" from matching an item under "/c/session2/".
    const std::string prefix = std::string(path) + "/";
    g_variant_unref(reply);
    // An alias without a collection is answered with the path "/", which makes the prefix "//".
    return prefix != "//" && object_path(item).rfind(prefix, 0) == 0;
  }

  // Older items of the same target and type (another collection, another user name, another
  // tool's schema) go, so a write replaces. Best effort: the new item is already the newest.
  static void drop_others(SecretService* svc, const std::u16string& target, DWORD type, const std::string& keep) {
    Attributes attrs = key_attributes(target, type);
    Error err;
    ItemList found;
    // Searches without the unlock flag, so clearing out old items does not unlock anything for the
    // search. If the search fails, the list is empty and the loop does nothing.
    found.items = secret_service_search_sync(svc, credential_schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, err.out());
    for (GList* l = found.items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      // The item just created matches the search too and has to be skipped.
      if (object_path(item) == keep) continue;
      Error del;
      secret_item_delete_sync(item, nullptr, del.out());
    }
  }

  std::mutex change_mutex_;
};

// --- the block CredReadW hands out ----------------------------------------------------------

// A header before the record keeps the block's size, so CredFree can wipe all of it.
struct alignas(std::max_align_t) BlockHeader {
  // Size of the whole block, header included. The struct's alignment also rounds up its own size,
  // so the record placed right after it is aligned as well.
  size_t bytes;
};

// Counts the terminating zero, so a text that is present but empty takes one WCHAR and an absent
// one takes nothing.
size_t wide_bytes(const std::optional<std::u16string>& s) { return s ? (s->size() + 1) * sizeof(WCHAR) : 0; }

}  // namespace

template <>
std::atomic<CredentialFacility*>& override_slot<CredentialFacility>() {
  static std::atomic<CredentialFacility*> slot{nullptr};
  return slot;
}

template <>
CredentialFacility& default_impl<CredentialFacility>() {
  return make_default<CredentialFacility, LibsecretCredentials>();
}

// The four API functions only forward; the facility checks the arguments and sets the last error.
BOOL CredWriteW(CREDENTIALW* Credential, DWORD Flags) { return current_impl<CredentialFacility>().write(Credential, Flags); }

BOOL CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, CREDENTIALW** Credential) {
  return current_impl<CredentialFacility>().read(TargetName, Type, Flags, Credential);
}

BOOL CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags) {
  return current_impl<CredentialFacility>().remove(TargetName, Type, Flags);
}

void CredFree(void* Buffer) { current_impl<CredentialFacility>().free(Buffer); }

namespace detail {

// The order decides which code wins: a null record with bad flags gives 87 here, while a null
// target with bad flags gives 1004 in check_read().
DWORD check_write(const CREDENTIALW* c, DWORD flags) {
  if (!c) return ERROR_INVALID_PARAMETER;
  if (flags != 0) return ERROR_INVALID_FLAGS;
  if (c->Type != CRED_TYPE_GENERIC || !c->TargetName || !c->TargetName[0]) return ERROR_INVALID_PARAMETER;
  if (c->Persist < CRED_PERSIST_SESSION || c->Persist > CRED_PERSIST_ENTERPRISE) return ERROR_INVALID_PARAMETER;
  if (c->CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE) return ERROR_INVALID_PARAMETER;
  if (c->CredentialBlobSize > 0 && !c->CredentialBlob) return ERROR_INVALID_PARAMETER;
  // Record flags, attributes and an alias would not be kept: refused rather than dropped.
  if (c->Flags != 0 || c->AttributeCount != 0 || c->TargetAlias) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD check_read(LPCWSTR target_name, DWORD flags, CREDENTIALW** credential) {
  if (flags != 0) return ERROR_INVALID_FLAGS;
  if (!target_name || !target_name[0] || !credential) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD check_delete(LPCWSTR target_name, DWORD flags) {
  if (flags != 0) return ERROR_INVALID_FLAGS;
  if (!target_name || !target_name[0]) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Copies the texts and the blob, so the result stays valid after the caller has released its
// record.
CredentialValues values_of(const CREDENTIALW& c) {
  CredentialValues v;
  v.flags = c.Flags;
  v.type = c.Type;
  if (c.TargetName) v.target_name = c.TargetName;
  if (c.Comment) v.comment = std::u16string(c.Comment);
  v.last_written = c.LastWritten;
  // A null pointer with size 0 becomes an empty blob. Null with a larger size leaves the blob
  // unset, a case check_write() refuses.
  if (c.CredentialBlob) {
    v.blob = std::string(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize);
  } else if (c.CredentialBlobSize == 0) {
    v.blob = std::string();
  }
  v.persist = c.Persist;
  if (c.TargetAlias) v.target_alias = std::u16string(c.TargetAlias);
  if (c.UserName) v.user_name = std::u16string(c.UserName);
  return v;
}

CREDENTIALW* make_block(const CredentialValues& v) {
  const std::optional<std::u16string> target(v.target_name);
  // For target "ab", an empty comment and neither alias nor user, this is 6 + 2 + 0 + 0 = 8 bytes.
  const size_t texts = wide_bytes(target) + wide_bytes(v.comment) + wide_bytes(v.target_alias) + wide_bytes(v.user_name);
  const size_t blob = v.blob ? v.blob->size() : 0;
  const size_t total = sizeof(BlockHeader) + sizeof(CREDENTIALW) + texts + blob;
  auto* base = static_cast<unsigned char*>(LocalAlloc(total));
  if (!base) return nullptr;
  // Also sets AttributeCount to 0 and Attributes to null, which are not assigned below.
  std::memset(base, 0, total);
  reinterpret_cast<BlockHeader*>(base)->bytes = total;
  auto* rec = reinterpret_cast<CREDENTIALW*>(base + sizeof(BlockHeader));
  unsigned char* cursor = base + sizeof(BlockHeader) + sizeof(CREDENTIALW);
  // Copies a text to the cursor and moves on past its terminator. The calls must cover the same
  // four texts that were counted in `texts`, or the writes would run past the block.
  auto put_text = [&cursor](const std::optional<std::u16string>& s) -> LPWSTR {
    if (!s) return nullptr;
    auto* out = reinterpret_cast<LPWSTR>(cursor);
    std::memcpy(cursor, s->c_str(), (s->size() + 1) * sizeof(WCHAR));
    cursor += (s->size() + 1) * sizeof(WCHAR);
    return out;
  };
  rec->Flags = v.flags;
  rec->Type = v.type;
  rec->TargetName = put_text(target);
  rec->Comment = put_text(v.comment);
  rec->LastWritten = v.last_written;
  rec->Persist = v.persist;
  rec->TargetAlias = put_text(v.target_alias);
  rec->UserName = put_text(v.user_name);
  rec->CredentialBlobSize = static_cast<DWORD>(blob);
  if (v.blob) {
    // The blob goes last because the texts need even addresses, which a blob of odd length in
    // front of them would spoil. An empty blob gets a non-null pointer to the end of the block,
    // which must not be read.
    rec->CredentialBlob = cursor;
    if (blob) std::memcpy(cursor, v.blob->data(), blob);
  }
  return rec;
}

void free_block(void* buffer) {
  if (!buffer) return;
  // Accepts only pointers from make_block(); for others the size would be read from unrelated
  // memory.
  auto* base = static_cast<unsigned char*>(buffer) - sizeof(BlockHeader);
  // The size is read before the wipe clears the header that holds it.
  OPENSSL_cleanse(base, reinterpret_cast<BlockHeader*>(base)->bytes);
  LocalFree(base);
}

FILETIME filetime_from_unix(int64_t seconds) {
  constexpr uint64_t kEpochDiff = 11644473600ULL;  // seconds from 1601 to 1970
  // One second is 10000000 ticks. For seconds = 0 the result is 116444736000000000, in hex
  // 019DB1DED53E8000, which splits into the high part 019DB1DE and the low part D53E8000.
  const uint64_t ticks = (static_cast<uint64_t>(seconds) + kEpochDiff) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace detail

}  // namespace qv::win
