#include "slang_packs/jargon_packs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/json_parse.h"
#include "common/py_value.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "slang_packs/jargon_sources.h"

namespace qv::slang_packs {

namespace {

bool has_json_suffix(const std::string& name) {
  const std::string lower = py_lower(name);
  return lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".json") == 0;
}

// The name less its last five characters (".json" in any case).
std::string name_stem(const std::string& name) {
  return utf8_take_first(name, utf8_length(name) >= 5 ? utf8_length(name) - 5 : 0);
}

JargonPackFailure os_failure(int err) { return JargonPackFailure{"OSError", std::strerror(err)}; }

bool pack_sized(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= kMaxJargonPackBytes;
}

JargonPackFailure unfit_failure(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return JargonPackFailure{"OSError", "not a regular file"};
  return JargonPackFailure{"OSError", "larger than " + std::to_string(kMaxJargonPackBytes >> 20) + " MiB"};
}

// A pack file's bytes. Only a regular file up to the size cap is opened, and without blocking, so a
// FIFO, a device or a huge file among the packs is that pack's failure, never a stalled lookup.
std::variant<std::string, JargonPackFailure> read_bytes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure(errno);
  if (!pack_sized(st)) return unfit_failure(st);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  // Checked again on what was opened: the name may have been replaced in between.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return os_failure(err);
  }
  if (!pack_sized(st)) {
    ::close(fd);
    return unfit_failure(st);
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_failure(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxJargonPackBytes) {  // grew after the check
      ::close(fd);
      return unfit_failure(st);
    }
  }
  ::close(fd);
  return bytes;
}

RawJargonPackEntry read_pack_file(const std::filesystem::path& dir, const std::string& name) {
  RawJargonPackEntry entry{name, nullptr, std::nullopt};
  auto bytes = read_bytes(dir / name);
  if (auto* failure = std::get_if<JargonPackFailure>(&bytes)) {
    entry.failure = std::move(*failure);
    return entry;
  }
  auto parsed = detail::parse_jargon_pack_text(std::get<std::string>(bytes));
  if (auto* failure = std::get_if<JargonPackFailure>(&parsed)) {
    entry.failure = std::move(*failure);
  } else {
    entry.payload = std::make_shared<const json>(std::move(std::get<json>(parsed)));
  }
  return entry;
}

// The sealed store's packs by name, an object record each; whatever fails ends the list there.
void append_store_packs(std::vector<RawJargonPackEntry>& out) {
  try {
    const json* packs = detail::read_store_packs();
    if (!packs || !py_truthy(*packs)) return;
    if (!packs->is_object()) return;
    std::vector<std::pair<std::string, const json*>> items;
    for (auto it = packs->begin(); it != packs->end(); ++it) items.emplace_back(it.key(), &it.value());
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, record] : items) {
      if (!has_json_suffix(name) || !record->is_object()) continue;
      // The store keeps its document for the process: the entry points into it, unowned.
      out.push_back(RawJargonPackEntry{name, std::shared_ptr<const json>(std::shared_ptr<const json>(), record), {}});
    }
  } catch (...) {
    // The store is a fallback: its failures only mean fewer default packs.
  }
}

const json* member(const json& pack, const char* key) {
  const auto it = pack.find(key);
  return it == pack.end() ? nullptr : &*it;
}

// str(value).strip().lower() with a default for an absent member.
std::string lang_field(const json& pack, const char* key, const char* fallback) {
  const json* v = member(pack, key);
  return py_lower(py_strip(v ? py_text(*v) : std::string(fallback)));
}

bool reviewed(const json& pack) {
  const json* v = member(pack, "native_reviewed");
  return v && v->is_boolean() && v->get<bool>();
}

bool bidirectional(const json& pack) {
  const json* v = member(pack, "bidirectional");
  return !v || py_truthy(*v);
}

// The list of phrase entries: none for a false-like value or anything but a list.
const json* phrase_list(const json& pack) {
  const json* v = member(pack, "phrases");
  return v && v->is_array() ? v : nullptr;
}

std::string phrase_text(const json& element) { return py_truthy(element) ? py_strip(py_text(element)) : std::string(); }

}  // namespace

namespace detail {

std::variant<json, JargonPackFailure> parse_jargon_pack_text(std::string_view bytes) {
  if (!utf8_valid(bytes)) return JargonPackFailure{"UnicodeDecodeError", "the pack is not valid UTF-8"};
  // A byte-order mark is text to the reader, and no JSON value starts with it.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return JargonPackFailure{"JSONDecodeError", "unexpected UTF-8 BOM"};
  try {
    // The one parse entry for outside text; it also refuses nesting past what the writer (and
    // the text conversion of a field) can handle.
    return parse_json(bytes);
  } catch (const json::exception& e) {
    return JargonPackFailure{"JSONDecodeError", e.what()};
  }
}

}  // namespace detail

std::vector<RawJargonPackEntry> _iter_raw_jargon_packs(const std::optional<std::filesystem::path>& pack_dir) {
  const bool given = pack_dir.has_value();
  const std::filesystem::path dir =
      given && !pack_dir->empty() ? *pack_dir : std::filesystem::path(detail::default_jargon_packs_dir());
  std::vector<RawJargonPackEntry> out;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());  // UTF-8 byte order is code point order
    for (const auto& name : names) {
      if (has_json_suffix(name)) out.push_back(read_pack_file(dir, name));
    }
    return out;
  }
  if (given) return out;
  append_store_packs(out);
  return out;
}

ActiveJargonPacks load_active_jargon_packs(const std::optional<std::filesystem::path>& pack_dir) {
  ActiveJargonPacks active;
  for (const auto& entry : _iter_raw_jargon_packs(pack_dir)) {
    if (!entry.payload || !entry.payload->is_object()) continue;
    const json& pack = *entry.payload;
    if (lang_field(pack, "status", "draft") != "active" || !reviewed(pack)) continue;
    const std::string src = lang_field(pack, "source_lang", "");
    const std::string tgt = lang_field(pack, "target_lang", "");
    if (src.empty() || tgt.empty()) continue;
    std::vector<PhrasePair> forward, reverse;
    if (const json* phrases = phrase_list(pack)) {
      for (const auto& item : *phrases) {
        if (!item.is_array() || item.size() < 2) continue;
        std::string a = phrase_text(item[0]);
        std::string b = phrase_text(item[1]);
        if (a.empty() || b.empty()) continue;
        reverse.emplace_back(b, a);
        forward.emplace_back(std::move(a), std::move(b));
      }
    }
    if (forward.empty()) continue;
    auto& fwd = active[{src, tgt}];
    fwd.insert(fwd.end(), forward.begin(), forward.end());
    if (bidirectional(pack)) {
      auto& rev = active[{tgt, src}];
      rev.insert(rev.end(), reverse.begin(), reverse.end());
    }
  }
  return active;
}

std::vector<JargonPackStatus> list_jargon_pack_statuses(const std::optional<std::filesystem::path>& pack_dir) {
  std::vector<JargonPackStatus> out;
  for (const auto& entry : _iter_raw_jargon_packs(pack_dir)) {
    JargonPackStatus s;
    s.file = entry.name;
    s.pair = name_stem(entry.name);
    if (!entry.payload || !entry.payload->is_object()) {
      s.status = "invalid";
      s.error = entry.failure ? entry.failure->type_name : std::string("TypeError");
      out.push_back(std::move(s));
      continue;
    }
    const json& pack = *entry.payload;
    if (const json* pair = member(pack, "pair"); pair && py_truthy(*pair)) s.pair = py_text(*pair);
    s.source_lang = lang_field(pack, "source_lang", "");
    s.target_lang = lang_field(pack, "target_lang", "");
    s.status = lang_field(pack, "status", "draft");
    s.native_reviewed = reviewed(pack);
    s.bidirectional = bidirectional(pack);
    const json* phrases = phrase_list(pack);
    s.phrase_count = phrases ? static_cast<int64_t>(phrases->size()) : 0;
    s.active_loaded = s.status == "active" && s.native_reviewed && s.phrase_count > 0;
    if (const json* note = member(pack, "reviewer_note")) s.reviewer_note = py_text(*note);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qv::slang_packs
