/*
 * Checks the display and the data folder before a start, and turns the exception that ended a
 * start into a sentence for the user and a line for the log. Errors arrive as nested chains:
 * find_in_chain() picks the case by type at any depth, while innermost() supplies the text of the
 * root cause. damaged_identity_file() decides whether a new identity may be offered, and its test
 * for key trouble has to agree with the one in describe_start_failure(). The key store's notices
 * and waits are routed through callbacks set here.
 */
#include "main_shell/start_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "hardware_identity/device_identity.h"
#include "hardware_identity/dpapi_protection.h"
#include "main_shell/bridge_detail.h"
#include "main_shell/start_windows.h"
#include "platform/dpapi.h"
#include "relay_kit/redaction.h"
#include "webview_host/window.h"
// Last: Xlib's macros.
#include "platform/x11_display.h"

namespace qv::main_shell {
namespace {

// Makes every missing folder of `dir` (0700: it holds the device key) and checks that we can
// write there. The reason on failure, else nothing.
std::optional<std::string> make_writable_dir(const std::string& dir) {
  if (dir.empty()) return std::string("no folder could be worked out (no home directory)");
  // Each prefix that ends before a slash is made in turn, then the whole path: "/a/b" gives "/a"
  // at 2 and "/a/b" at 4. Starting at 1 skips the empty prefix of an absolute path.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // EEXIST also covers a plain file of that name, which is why the finished path is still
    // checked with stat below.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return std::string(std::strerror(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  // Creating an entry in a folder takes both the write and the search permission.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// Looks from the outermost error inwards and answers the first one of type T, or null. The result
// points into an exception that the chain keeps alive, so it must not be used after `error` is
// gone.
template <class T>
const T* find_in_chain(const std::exception& error) {
  if (auto* hit = dynamic_cast<const T*>(&error)) return hit;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return find_in_chain<T>(inner);
  } catch (...) {
    // A nested failure of no standard type ends the walk.
  }
  return nullptr;
}

// Follows the nesting to its end; an error with nothing nested is its own cause. The reference is
// bound to the life of `error` in the same way as a find_in_chain() result.
const std::exception& innermost(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& inner) {
    return innermost(inner);
  } catch (...) {
    // A nested failure of no standard type ends the walk.
  }
  return error;
}

std::string quoted(const std::string& text) { return "\"" + printable_excerpt(text) + "\""; }

std::string log_hint(const std::string& data_dir) {
  return "the runtime log " + quoted((std::filesystem::path(data_dir) / "app_runtime.log").string()) +
         " has the details";
}

std::string damage_reason(const std::exception& cause) {
  // parse_error derives from json::exception, so it has to be tested first or the wider case would
  // take it.
  if (dynamic_cast<const nlohmann::json::parse_error*>(&cause)) return "it is not valid JSON";
  if (dynamic_cast<const nlohmann::json::exception*>(&cause)) return "an entry is missing or of the wrong kind";
  return "its key entry is damaged";
}

std::string key_dir_text() {
  try {
    return quoted(qv::win::default_master_key_dir());
  } catch (const std::exception&) {
    return "(no home directory)";
  }
}

}  // namespace

// Counts code points of the input, not characters written: "a", newline, "b" with a limit of 2
// gives a\x0a and then the ellipsis, since the four-character escape counts once. The ellipsis
// comes on top of the limit, and only when text is left over.
std::string printable_excerpt(std::string_view text, size_t max_chars) {
  std::string out;
  size_t pos = 0, chars = 0;
  static const char* hex = "0123456789abcdef";
  auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
  };
  while (pos < text.size()) {
    if (chars == max_chars) {
      out += "…";
      break;
    }
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f) {
        escape(byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++pos;
    } else {
      const size_t start = pos;
      const char32_t cp = utf8_next(text, pos);
      // The decoder answers the replacement character for bad bytes, but the input may also hold
      // that character itself; comparing the consumed bytes with its real encoding keeps the
      // genuine one unescaped.
      const bool bad = cp == kReplacementChar && text.substr(start, pos - start) != "\xEF\xBF\xBD";
      // U+0080 to U+009F are control characters as well, so U+0085 is written as \xc2\x85.
      if (bad || (cp >= 0x80 && cp < 0xA0)) {
        for (size_t i = start; i < pos; ++i) escape(static_cast<unsigned char>(text[i]));
      } else {
        out.append(text.substr(start, pos - start));
      }
    }
    ++chars;
  }
  return out;
}

std::optional<std::string> check_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    return std::string("no X display: DISPLAY is not set. Start the client from an X11 desktop session.");
  }
  // A set variable may still name a server that does not answer; only opening the display shows
  // that.
  if (qv::win::x11::Session().display()) return std::nullopt;
  return "cannot open the X display " + quoted(name) +
         " (DISPLAY). Start the client from that desktop session, or set DISPLAY to an X server that is running.";
}

std::optional<std::string> check_data_folder(const std::string& dir) {
  if (auto reason = make_writable_dir(dir)) {
    return "cannot use the data folder " + quoted(dir) + " (" + *reason +
           "). Make it writable, or point XDG_DATA_HOME at a folder you can write.";
  }
  return std::nullopt;
}

// Runs from the most specific case to the most general: identity errors, then file system errors,
// then window errors, then a plain sentence that refers to the log. An identity error may carry a
// nested file system error, so changing the order would change the advice given.
std::string describe_start_failure(const std::exception& error, const std::string& data_dir) {
  const std::exception& cause = innermost(error);
  if (auto* identity = find_in_chain<DeviceIdentityStartError>(error)) {
    // Tested before file_existed(), because a cancelled unlock has the same remedy with or without
    // a file, and neither of the later sentences gives it.
    if (auto* dpapi = find_in_chain<hardware_identity::DpapiError>(error);
        dpapi && dpapi->win_error() == qv::win::ERROR_CANCELLED) {
      return std::string(
          "the system keyring that holds the client's key stayed locked (its unlock dialog was cancelled or could "
          "not be shown). Start the client again and unlock the keyring with its password when it asks, or unlock "
          "it in your desktop's keyring tool first.");
    }
    // Either error type means that the key is missing, not that the file's content is bad. Keep
    // this in step with damaged_identity_file(), or the dialog would offer to replace a file that
    // may still be unlocked.
    const bool key_trouble = find_in_chain<hardware_identity::DpapiError>(error) != nullptr ||
                             find_in_chain<qv::win::MasterKeyError>(error) != nullptr;
    if (!identity->file_existed()) {
      std::string text = "the client's key could not be kept: the system keyring refused it and the key folder " +
                         key_dir_text() +
                         " cannot be written. Unlock the login keyring, or make that folder writable, and start again.";
      if (key_trouble) text += " (" + printable_excerpt(cause.what()) + ")";
      return text;
    }
    if (key_trouble) {
      return "the device identity file " + quoted(identity->path()) +
             " cannot be unlocked: the key it was sealed with is not in the system keyring or the key folder " +
             key_dir_text() +
             ". Unlock the login keyring and start again; or move the file aside to make a new device identity "
             "(you will sign in again).";
    }
    return "the device identity file " + quoted(identity->path()) + " is damaged (" + damage_reason(cause) +
           "). Move it aside and start again to make a new device identity (you will sign in again).";
  }
  if (auto* fs_error = find_in_chain<std::filesystem::filesystem_error>(error)) {
    // A file system error may carry no path; the data folder is named then.
    const std::string where = fs_error->path1().empty() ? data_dir : fs_error->path1().string();
    return "cannot use " + quoted(where) + " (" + fs_error->code().message() +
           "). Make the folder writable, or point XDG_DATA_HOME at a folder you can write.";
  }
  if (auto* window = find_in_chain<webview_host::WindowError>(error)) {
    // The error's text only hints at the display, so the check is run again; if the display
    // answers now, the general sentence below is used.
    if (std::string_view(window->what()).find("display") != std::string_view::npos) {
      if (auto display = check_display()) return *display;
    }
  }
  // Redaction comes before the cut, so it sees the whole text and not a fragment ending in the
  // middle of something it would have recognised.
  return "the client stopped on an error: " + printable_excerpt(relay_kit::redact_diagnostic_text(cause.what())) +
         ". " + log_hint(data_dir) + ".";
}

std::optional<std::string> damaged_identity_file(const std::exception& error) {
  auto* identity = find_in_chain<DeviceIdentityStartError>(error);
  if (!identity || !identity->file_existed()) return std::nullopt;
  if (find_in_chain<hardware_identity::DpapiError>(error) || find_in_chain<qv::win::MasterKeyError>(error)) {
    return std::nullopt;  // the file may be whole: its key is what is missing
  }
  return identity->path();
}

std::string new_identity_question(const std::exception& error) {
  // For an error that is not about a damaged file the path is empty, so callers ask
  // damaged_identity_file() first.
  const std::string path = damaged_identity_file(error).value_or("");
  // The ".bad" suffix promised here must match the rename in run_client(). Only the file name is
  // shown for the kept copy: "/x/id.json" gives "id.json.bad".
  return "the device identity file " + quoted(path) + " is damaged (" + damage_reason(innermost(error)) +
         "), so the client cannot start with it.\n\nMake a new device identity: the damaged file is kept beside it as " +
         quoted(std::filesystem::path(path).filename().string() + ".bad") +
         ", and you sign in again. Quit: the file stays as it is.";
}

void log_start_failure(const std::exception& error, const std::string& data_dir) {
  try {
    // Only the innermost error's type and text are logged, not the wrappers around it.
    const std::exception& cause = innermost(error);
    const std::string text =
        "Başlatma hatası (" + detail::error_type_name(cause) + "): " + std::string(cause.what());
    detail::append_runtime_log_file(data_dir,
                                    detail::runtime_log_memory_line(relay_kit::redact_diagnostic_text(text)));
  } catch (...) {
    // The sentence on stderr is what matters; a log that cannot be written adds nothing.
  }
}

// The sink holds its own copy of `data_dir`, but the hooks hold the bare `windows` pointer, so the
// windows must outlive every keyring wait that can still call them. Without windows, empty hooks
// are set.
void route_keyring_notices(const std::string& data_dir, StartWindows* windows) {
  qv::win::set_master_key_notice_sink([data_dir](const std::string& text) {
    std::fprintf(stderr, "qv_parlivo: %s\n", text.c_str());
    detail::append_runtime_log_file(data_dir, detail::runtime_log_memory_line(relay_kit::redact_diagnostic_text(text)));
  });
  qv::win::MasterKeyWaitHooks hooks;
  if (windows) {
    hooks.began = [windows](const std::string& text) { windows->keyring_wait_began(text); };
    hooks.over = [windows] { windows->keyring_wait_over(); };
  }
  qv::win::set_master_key_wait_hooks(std::move(hooks));
}

int closing_signal() { return webview_host::quit_signal(); }

std::string default_data_folder() {
  try {
    return hardware_identity::default_device_storage_dir();
  } catch (const std::exception&) {
    // The empty answer is understood by check_data_folder(), which reports that no folder could be
    // worked out.
    return "";
  }
}

}  // namespace qv::main_shell
