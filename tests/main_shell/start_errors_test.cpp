// The sentences a user gets when the client cannot start: what failed, where, and the way out;
// never a C++ type name or a raw byte of a file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "hardware_identity/dpapi_protection.h"
#include "main_shell/start_errors.h"

namespace {

namespace ms = qv::main_shell;
namespace fs = std::filesystem;

// Text from files and errors can hold anything, so control characters and invalid UTF-8 are
// written as hex escapes while valid letters and emoji pass. The pair C2 85 is valid UTF-8 but
// encodes a control character, so both of its bytes are escaped.
TEST(StartErrors, ExcerptsAreCutAndPrintable) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"plain text", "plain text"},
      {"Türkçe ğüş 😀", "Türkçe ğüş 😀"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"bad \xff\xfe utf", "bad \\xff\\xfe utf"},
      {"\xc2\x85 next line", "\\xc2\\x85 next line"},
      {"line\nfeed", "line\\x0afeed"},
  };
  for (const auto& r : rows) EXPECT_EQ(ms::printable_excerpt(r.in), r.out) << r.in;
  // The limit counts the text that is kept; the ellipsis comes on top of it.
  EXPECT_EQ(ms::printable_excerpt(std::string(300, 'x'), 10), std::string(10, 'x') + "…");
}

// `read` of a start error whose identity step failed with `inner`.
template <class Inner, class Read>
auto identity_failure(const Inner& inner, bool existed, Read read) -> decltype(read(std::declval<std::exception>())) {
  // The inner exception has to be in flight when throw_with_nested runs, since that is how it gets
  // attached to the start error. The outer handler then passes the pair by reference, which keeps
  // the nested part that a copy to std::exception would lose.
  try {
    try {
      throw inner;
    } catch (const std::exception& e) {
      std::throw_with_nested(ms::DeviceIdentityStartError("/data/QV_Orvanta/device_identity.json", existed, e.what()));
    }
  } catch (const std::exception& outer) {
    return read(outer);
  }
  // Not reached, because the block above always throws; it gives the function a value on every
  // path.
  return {};
}

template <class Inner>
std::string identity_sentence(const Inner& inner, bool existed) {
  return identity_failure(inner, existed,
                          [](const std::exception& e) { return ms::describe_start_failure(e, "/data/QV_Orvanta"); });
}

// Gives the path of the identity file when the failure counts as damage, and nothing otherwise.
template <class Inner>
std::optional<std::string> damaged_file(const Inner& inner, bool existed) {
  return identity_failure(inner, existed, [](const std::exception& e) { return ms::damaged_identity_file(e); });
}

nlohmann::json::parse_error parse_error_with_raw_byte() {
  // A real parse has to fail here, as the library offers no public way to construct this
  // exception. The length 8 covers six characters of text and the two raw bytes after them.
  try {
    const auto value = nlohmann::json::parse(std::string("{\"a\": \x01\xff", 8));
    (void)value;
  } catch (const nlohmann::json::parse_error& e) {
    return e;
  }
  throw std::logic_error("the text parsed");
}

TEST(StartErrors, IdentityFailuresNameTheFileAndTheWayOut) {
  // A parse error on an existing file is reported as damage, with the path and the steps to
  // recover. Neither the raw byte nor the exception's type name may reach the user.
  const std::string damaged = identity_sentence(parse_error_with_raw_byte(), true);
  EXPECT_NE(damaged.find("\"/data/QV_Orvanta/device_identity.json\" is damaged (it is not valid JSON)"),
            std::string::npos)
      << damaged;
  EXPECT_NE(damaged.find("Move it aside"), std::string::npos);
  EXPECT_NE(damaged.find("sign in again"), std::string::npos);
  EXPECT_EQ(damaged.find('\xff'), std::string::npos);
  EXPECT_EQ(damaged.find("parse_error"), std::string::npos);

  // The file exists but its key cannot be unsealed, which must read differently from damage.
  const std::string sealed = identity_sentence(qv::hardware_identity::DpapiError("CryptUnprotectData başarısız (WinError=13)."), true);
  EXPECT_NE(sealed.find("cannot be unlocked"), std::string::npos) << sealed;

  // No file existed yet, so the failing step was sealing a new identity. The advice is about the
  // keyring, and the system's own message follows in brackets.
  const std::string refused = identity_sentence(
      qv::hardware_identity::DpapiError("CryptProtectData başarısız (WinError=2148073483)."), false);
  EXPECT_NE(refused.find("the system keyring refused it"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Unlock the login keyring"), std::string::npos);
  EXPECT_NE(refused.find("(CryptProtectData başarısız (WinError=2148073483).)"), std::string::npos)
      << "the system's own text follows the sentence";
  EXPECT_EQ(refused.find("DpapiError"), std::string::npos);
}

TEST(StartErrors, AKeyringLeftLockedSaysSoAndOnlyADamagedFileIsOfferedForANewIdentity) {
  // The error code is passed along with the text here, and it marks an unlock that was cancelled.
  const qv::hardware_identity::DpapiError cancelled("CryptUnprotectData başarısız (WinError=1223).",
                                                    qv::win::ERROR_CANCELLED);
  // A locked keyring gives the same advice whether or not the file existed, and never counts as
  // damage, since a new identity would throw away one that may be fine.
  for (bool existed : {true, false}) {
    const std::string locked = identity_sentence(cancelled, existed);
    EXPECT_NE(locked.find("stayed locked"), std::string::npos) << locked;
    EXPECT_NE(locked.find("unlock the keyring"), std::string::npos) << locked;
    EXPECT_EQ(damaged_file(cancelled, existed), std::nullopt);
  }
  // Damage needs both conditions, a parse error and a file that was there before; dropping either
  // one gives nothing.
  EXPECT_EQ(damaged_file(parse_error_with_raw_byte(), true), "/data/QV_Orvanta/device_identity.json");
  EXPECT_EQ(damaged_file(parse_error_with_raw_byte(), false), std::nullopt);
  EXPECT_EQ(damaged_file(qv::hardware_identity::DpapiError("CryptUnprotectData başarısız (WinError=13).", 13), true),
            std::nullopt)
      << "a file sealed with a key that is not at hand may be whole";
  // An exception that is not an identity start error names no file, so there is nothing to offer.
  EXPECT_EQ(ms::damaged_identity_file(std::runtime_error("other")), std::nullopt);
}

TEST(StartErrors, FolderAndOtherFailures) {
  // A folder failure is explained by the path and the need for it to be writable, without the
  // library's type name.
  const fs::filesystem_error fs_error("cannot create directory", fs::path("/ro/QV_Orvanta"),
                                      std::make_error_code(std::errc::read_only_file_system));
  const std::string folder = ms::describe_start_failure(fs_error, "/ro/QV_Orvanta");
  EXPECT_NE(folder.find("\"/ro/QV_Orvanta\""), std::string::npos) << folder;
  EXPECT_NE(folder.find("writable"), std::string::npos);
  EXPECT_EQ(folder.find("filesystem_error"), std::string::npos);

  const std::string other =
      ms::describe_start_failure(std::runtime_error("boom Bearer sk-abc123 \x07"), "/data/QV_Orvanta");
  EXPECT_NE(other.find("boom"), std::string::npos) << other;
  EXPECT_EQ(other.find("sk-abc123"), std::string::npos) << "secrets are redacted";
  EXPECT_EQ(other.find('\x07'), std::string::npos);
  EXPECT_NE(other.find("\"/data/QV_Orvanta/app_runtime.log\""), std::string::npos);
  EXPECT_EQ(other.find("runtime_error"), std::string::npos);
}

TEST(StartErrors, DataFolderCheck) {
  // The process id keeps parallel runs apart, and the removal clears what an earlier run with the
  // same id may have left.
  const fs::path root = fs::temp_directory_path() / ("qv-start-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path made = root / "a" / "QV_Orvanta";
  // Neither level exists yet, so the check must create both. An empty result means the folder can
  // be used; any text is the sentence for the user.
  EXPECT_EQ(ms::check_data_folder(made.string()), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Folders cannot be created under /proc, not even by root, so this fails for every user.
  const auto missing_parent = ms::check_data_folder("/proc/qv-none/QV_Orvanta");
  ASSERT_TRUE(missing_parent.has_value());
  EXPECT_NE(missing_parent->find("\"/proc/qv-none/QV_Orvanta\""), std::string::npos) << *missing_parent;

  const fs::path file = root / "file";
  { std::ofstream(file) << "x"; }
  // The path exists but is a regular file, which gets its own wording. The block above closes the
  // stream first, so the file is complete.
  const auto not_folder = ms::check_data_folder(file.string());
  ASSERT_TRUE(not_folder.has_value());
  EXPECT_NE(not_folder->find("not a folder"), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
