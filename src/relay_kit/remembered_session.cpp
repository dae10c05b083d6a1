/*
 * Seals the refresh token and e-mail as JSON with CryptProtectData, and reads them back by the
 * reverse path. Saving and loading must pass the same kEntropy, since a blob opens only with the
 * entropy it was sealed with; changing it makes stored sessions unreadable. Loading turns its
 * failures into an empty object, while saving and clearing throw, so the caller learns that a
 * session was not stored or not removed.
 */
#include "relay_kit/remembered_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json_parse.h"
#include "common/json_text.h"
#include "hardware_identity/device_identity.h"
#include "platform/dpapi.h"

namespace qv::relay_kit {
namespace {

namespace fs = std::filesystem;

// Binds the blob to its purpose: another DPAPI blob of this user cannot be passed off as a session.
constexpr std::string_view kEntropy = "QV remembered session v1";

std::string session_path(const std::string& storage_dir) {
  std::string dir = storage_dir.empty() ? hardware_identity::default_device_storage_dir() : storage_dir;
  return (fs::path(dir) / kRememberedSessionFile).string();
}

// The blob only points into the caller's bytes, so they must outlive the call that uses it.
win::DATA_BLOB blob_of(std::string_view bytes) {
  return win::DATA_BLOB{static_cast<win::DWORD>(bytes.size()),
                        reinterpret_cast<win::BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the output buffer into a string and releases it with LocalFree, as the DPAPI calls
// require of their caller. Use it once, after a call that succeeded.
std::string take_local(win::DATA_BLOB& out) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  win::LocalFree(out.pbData);
  out.pbData = nullptr;
  return bytes;
}

}  // namespace

json load_remembered_session(const std::string& storage_dir) {
  try {
    std::ifstream in(session_path(storage_dir), std::ios::binary);
    if (!in) return json::object();
    std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    win::DATA_BLOB src = blob_of(sealed), entropy = blob_of(kEntropy), out{0, nullptr};
    // UI_FORBIDDEN makes the call fail rather than show a prompt.
    if (!win::CryptUnprotectData(&src, nullptr, &entropy, nullptr, nullptr, win::CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return json::object();
    }
    json record = qv::parse_json(take_local(out));
    // A record that is not an object yields null here and fails the string check below. The const
    // reference keeps the temporary alive.
    const json& token = record.is_object() ? record.value("refresh_token", json()) : json();
    if (!token.is_string() || token.get_ref<const std::string&>().empty()) return json::object();
    // The e-mail is optional: when it is missing or not a string it becomes "", and the token is
    // still returned.
    const json email = record.value("email", json(""));
    return json{{"refresh_token", token}, {"email", email.is_string() ? email : json("")}};
  } catch (const std::exception&) {
    // A damaged record is the same as none: the user signs in again.
    return json::object();
  }
}

void save_remembered_session(const std::string& refresh_token, const std::string& email, const std::string& storage_dir) {
  if (refresh_token.empty()) {
    clear_remembered_session(storage_dir);
    return;
  }
  const std::string path = session_path(storage_dir);
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  // Only a directory created here is set to 0700; an existing one keeps its mode.
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) throw std::system_error(ec, "cannot create the data directory");
    ::chmod(dir.c_str(), 0700);
  }
  const std::string plain = qv::json_text(json{{"refresh_token", refresh_token}, {"email", email}});
  win::DATA_BLOB src = blob_of(plain), entropy = blob_of(kEntropy), out{0, nullptr};
  if (!win::CryptProtectData(&src, u"QV remembered session", &entropy, nullptr, nullptr, win::CRYPTPROTECT_UI_FORBIDDEN,
                             &out)) {
    throw std::runtime_error("the remembered session could not be protected (error " +
                             std::to_string(win::GetLastError()) + ")");
  }
  qv::atomic_write_file(path, take_local(out), AtomicWriteOptions{0600});
}

void clear_remembered_session(const std::string& storage_dir) {
  const std::string path = session_path(storage_dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "cannot remove the remembered session");
  }
}

}  // namespace qv::relay_kit
