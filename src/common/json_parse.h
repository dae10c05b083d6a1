#pragma once
// The one way outside JSON text (files, server and provider replies, page messages, pack files)
// becomes a value. Text nested deeper than the writer can write back (1000 levels) is refused
// before any value is built: building and copying such values recurses once per level and can
// overflow the stack. Refusals, syntax errors and numbers past the double range all throw
// nlohmann's parse_error.
#include <optional>
#include <string_view>

#include "common/py_value.h"

namespace qv {

// Deepest bracket nesting accepted; equals json_text's limit, so whatever loads can be saved.
inline constexpr int kMaxJsonDepth = 1000;

// Bracket nesting of a value as the parser counts it: 0 for a scalar, 1 for [] or [1], 2 for
// [[]] or {"a": []}. Walks without recursion, so any value can be measured.
int json_depth(const json& v);

// Throws nlohmann::json::parse_error on bad syntax, a number no double holds or nesting past
// kMaxJsonDepth.
json parse_json(std::string_view text);
// The same rules; nullopt instead of an exception.
std::optional<json> try_parse_json(std::string_view text);

}  // namespace qv
