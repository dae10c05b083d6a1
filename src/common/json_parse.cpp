#include "common/json_parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Byte offset of the first bracket that opens level kMaxJsonDepth + 1, or npos. Brackets inside
// strings do not count; a backslash in a string skips the byte after it. Malformed text is left
// to the parser, which reports it with its own position.
size_t too_deep_at(std::string_view text) {
  // Only quotes and brackets matter; one table look-up passes every other byte.
  static constexpr auto kMarks = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '[', ']', '{', '}'}) t[c] = true;
    return t;
  }();
  int depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p;
    if (!kMarks[static_cast<unsigned char>(c)]) {
      ++p;
      continue;
    }
    if (c == '"') {
      ++p;
      while (p < end) {
        const void* hit = std::memchr(p, '"', static_cast<size_t>(end - p));
        if (hit == nullptr) return std::string_view::npos;
        const char* q = static_cast<const char*>(hit);
        // The quote closes the string unless an odd run of backslashes stands before it.
        size_t backslashes = 0;
        while (q - backslashes > p && q[-1 - static_cast<ptrdiff_t>(backslashes)] == '\\') ++backslashes;
        p = q + 1;
        if (backslashes % 2 == 0) break;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return static_cast<size_t>(p - text.data());
    } else if (c == ']' || c == '}') {
      --depth;
    }
    ++p;
  }
  return std::string_view::npos;
}

}  // namespace

json parse_json(std::string_view text) {
  const size_t at = too_deep_at(text);
  if (at != std::string_view::npos) {
    throw nlohmann::json::parse_error::create(
        101, at + 1, "JSON value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", nullptr);
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::out_of_range& e) {
    // A number past the double range (1e400, -1e400) is malformed text like any other.
    throw nlohmann::json::parse_error::create(101, 0, e.what(), nullptr);
  }
}

int json_depth(const json& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  std::vector<std::pair<const json*, int>> todo{{&v, 1}};
  while (!todo.empty()) {
    const auto [value, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    for (const json& child : *value) {
      if (child.is_structured()) todo.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

std::optional<json> try_parse_json(std::string_view text) {
  if (too_deep_at(text) != std::string_view::npos) return std::nullopt;
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace qv
