#include "main_shell/download_mark.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "common/unicode.h"
#include "platform/program_package.h"
#include "platform/shell32.h"
#include "platform/zone_identifier.h"

namespace qv::main_shell {
namespace {

namespace fs = std::filesystem;

bool is_target_name(const std::string& name) {
  const std::string lower = qv::py_lower(name);
  for (std::string_view ext : MOTW_TARGET_EXTS) {
    if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return true;
  }
  return false;
}

// The absolute form: made absolute against the current folder, "." and ".." and doubled
// separators resolved lexically, letter case kept, no trailing separator.
std::string absolute_form(const std::string& folder) {
  if (folder.empty()) return "";
  std::string s = fs::absolute(fs::path(folder)).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

int clear_folder(const fs::path& dir, std::vector<fs::path>& subfolders) {
  int count = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;  // a folder that cannot be listed is skipped
  auto& zone = qv::win::current_impl<qv::win::ZoneIdentifier>();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {  // follows links, as a folder walk classifies entries
      if (!entry.is_symlink(type_ec)) subfolders.push_back(entry.path());
      continue;
    }
    const std::string name = entry.path().filename().string();
    if (!is_target_name(name)) continue;
    const std::string stream = (dir / name).string() + qv::win::ZONE_IDENTIFIER_SUFFIX;
    try {
      if (zone.stream_exists(stream)) {
        zone.delete_stream(stream);
        ++count;
      }
    } catch (const std::system_error&) {
      // A locked or protected file keeps its mark; the walk goes on.
    }
  }
  return count;
}

}  // namespace

int unblock_windows_zone_identifiers(const std::string& root_dir) {
  std::error_code ec;
  if (root_dir.empty() || !fs::is_directory(root_dir, ec)) return 0;
  int count = 0;
  std::vector<fs::path> pending = {fs::path(root_dir)};
  while (!pending.empty()) {
    const fs::path dir = pending.back();
    pending.pop_back();
    std::vector<fs::path> subfolders;
    count += clear_folder(dir, subfolders);
    // Top-down in listing order: the first subfolder is walked next.
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  return count;
}

int _unblock_windows_motw_for_frozen_bundle() {
  auto& package = qv::win::current_impl<qv::win::ProgramPackage>();
  if (!package.is_packaged()) return 0;
  int total = 0;
  std::set<std::string> seen;
  for (const std::string& candidate : {package.unpack_folder(), package.executable_folder()}) {
    const std::string form = absolute_form(candidate);
    if (form.empty() || !seen.insert(form).second) continue;
    total += unblock_windows_zone_identifiers(form);
  }
  return total;
}

bool _is_windows_admin() {
  try {
    return qv::win::IsUserAnAdmin() != 0;
  } catch (...) {
    return false;
  }
}

bool _is_process_admin() { return _is_windows_admin(); }

}  // namespace qv::main_shell
