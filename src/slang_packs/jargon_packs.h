#pragma once
// Language-pair slang packs: pack files (one JSON object each) in a pack folder, or the default
// packs of the sealed store when no folder is given and the default folder is missing. Only
// packs whose status is "active" and that a native speaker reviewed (`native_reviewed` the JSON
// literal true) take part in matching; every pack can be listed with its state.
//
// Where the reading rules leave a choice:
// - a readable pack whose top-level value is not a JSON object is listed as a failure of type
//   "TypeError" and never loaded;
// - a `phrases` value that is neither false-like nor a list counts as no phrases (nothing loaded,
//   `phrase_count` 0);
// - only regular files of at most kMaxJargonPackBytes are read, opened without blocking; a link
//   is followed (a pack may be linked in from elsewhere) but must end at such a file. A FIFO, a
//   device, a folder or a larger file named "*.json" is that pack's "OSError" failure.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv::slang_packs {

using json = nlohmann::ordered_json;
using LanguagePair = std::pair<std::string, std::string>;
using PhrasePair = std::pair<std::string, std::string>;
using ActiveJargonPacks = std::map<LanguagePair, std::vector<PhrasePair>>;

// Largest pack file read: far above any real pack (a few KiB), and small enough that reading
// every pack at every lookup stays cheap.
inline constexpr uint64_t kMaxJargonPackBytes = uint64_t{4} << 20;

// "jargon_packs" in the folder of libqv_slang_packs.so, fixed when the library loads.
extern const std::string& DEFAULT_JARGON_PACKS_DIR;

// Why a pack could not be read: `type_name` is "OSError" (opening or reading),
// "UnicodeDecodeError" (not UTF-8), "JSONDecodeError" (not JSON, a byte-order mark or nesting
// past 1000 levels included) or "TypeError" (not a JSON object).
struct JargonPackFailure {
  std::string type_name;
  std::string message;
};

// One pack as read: its name and either its JSON value or its failure.
struct RawJargonPackEntry {
  std::string name;
  std::shared_ptr<const json> payload;  // null exactly when `failure` is set
  std::optional<JargonPackFailure> failure;
};

// The state of one pack. An unreadable pack has `error` set and only file, pair, status
// ("invalid"), native_reviewed, active_loaded and phrase_count (false, false, 0) besides it.
struct JargonPackStatus {
  std::string file;
  std::string pair;
  std::string source_lang;
  std::string target_lang;
  std::string status;
  bool native_reviewed = false;
  bool bidirectional = true;
  bool active_loaded = false;
  int64_t phrase_count = 0;
  std::string reviewer_note;
  std::optional<std::string> error;
};

// Every pack of the folder (`pack_dir` when given and non-empty, else the default folder) in
// code point order of their names; a given folder that is missing gives none. With no
// `pack_dir` and no default folder: the sealed store's packs, its failures ignored.
// A failure to list an existing folder propagates.
std::vector<RawJargonPackEntry> _iter_raw_jargon_packs(const std::optional<std::filesystem::path>& pack_dir = std::nullopt);

// A fresh mapping on every call: the phrase pairs of the active, reviewed packs under
// (source, target) and, for bidirectional packs, swapped under (target, source).
ActiveJargonPacks load_active_jargon_packs(const std::optional<std::filesystem::path>& pack_dir = std::nullopt);

std::vector<JargonPackStatus> list_jargon_pack_statuses(const std::optional<std::filesystem::path>& pack_dir = std::nullopt);

namespace detail {

// The sealed store's packs document (kept by the store for the process), or null; throws when
// the store fails.
using JargonStoreReader = std::function<const json*()>;

// For tests: the default folder and the sealed store reader, replaced for a scope.
class ScopedJargonPacksOverride {
 public:
  ScopedJargonPacksOverride(std::string default_dir, JargonStoreReader store);
  ~ScopedJargonPacksOverride();
  ScopedJargonPacksOverride(const ScopedJargonPacksOverride&) = delete;
  ScopedJargonPacksOverride& operator=(const ScopedJargonPacksOverride&) = delete;

 private:
  std::shared_ptr<const void> previous_;
};

// The real store reader: libqv_sealed_bundle.so beside this library, opened once by that
// absolute path (never searched for) and kept open.
const json* read_sealed_jargon_packs();

// The pack text as JSON, or the failure (UTF-8, byte-order mark, syntax, nesting).
std::variant<json, JargonPackFailure> parse_jargon_pack_text(std::string_view bytes);

}  // namespace detail

}  // namespace qv::slang_packs
