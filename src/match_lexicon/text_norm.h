#pragma once
// Turkish-aware normalisation shared by the lexicon, the term matcher and the chat parser: a
// term is found only when both sides went through the same rules. Never throws; invalid UTF-8
// reads as U+FFFD.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::match_lexicon {

using OptText = std::optional<std::string_view>;

// "İ" -> "i", then "I" -> "ı", then the default full lower-case mapping (Final_Sigma included).
std::string _tr_lower(OptText text);

// The normalised term: _tr_lower, every run of characters other than word characters, "'", "-"
// and space becomes one space, then spaces collapse and the ends are trimmed.
std::string _clean_token(OptText text);

// Python white-space runs collapsed to one space, ends trimmed; invalid UTF-8 sanitised first.
std::string collapse_whitespace(OptText text);

// The pieces with `sep` between them.
std::string join_text(const std::vector<std::string>& pieces, std::string_view sep);

}  // namespace qv::match_lexicon
