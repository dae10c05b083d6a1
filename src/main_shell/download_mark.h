#pragma once
// Clearing the download mark of the packaged program's own files (libraries, modules, programs,
// configuration), so that loading them is not blocked; and the elevation check. The mark is
// the "<file>:Zone.Identifier" stream of the platform layer.
#include <array>
#include <string>
#include <string_view>

namespace qv::main_shell {

// File-name endings (compared lower-cased) whose mark is cleared, in this order.
inline constexpr std::array<std::string_view, 4> MOTW_TARGET_EXTS = {".dll", ".so", ".exe", ".config"};

// Clears the mark of every matching file under `root_dir` (links to folders are not followed);
// answers how many marks were deleted. 0 for an empty or missing folder.
int unblock_windows_zone_identifiers(const std::string& root_dir);
// The above over the packaged program's unpack folder and executable folder (each once);
// 0 without touching anything when not running as the packaged program.
int _unblock_windows_motw_for_frozen_bundle();

// Whether the process runs elevated; never fails, asks afresh each time.
bool _is_windows_admin();
bool _is_process_admin();

}  // namespace qv::main_shell
