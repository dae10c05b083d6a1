#include "match_lexicon/text_norm.h"

#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::match_lexicon {
namespace {

bool kept_in_term(char32_t cp) { return cp == U'\'' || cp == U'-' || cp == U' ' || py_is_word_char(cp); }

}  // namespace

std::string _tr_lower(OptText text) {
  if (!text || text->empty()) return {};
  // The Turkish pair first, so the general mapping never produces a combining dot above.
  return py_lower_with(*text, {.dotless_capital_i = true, .plain_dotted_i = true});
}

std::string _clean_token(OptText text) {
  if (!text || text->empty()) return {};
  // Every run of other characters is one space, and the spaces collapse: the words are the runs
  // of kept characters other than the space.
  const auto kept = [](char32_t cp) { return cp != U' ' && kept_in_term(cp); };
  if (!has_capital_sigma(*text)) return lower_join_words(*text, {.dotless_capital_i = true, .plain_dotted_i = true}, kept);
  // The sigma's form needs its neighbours: the whole text lower-cased first.
  return py_join_words(_tr_lower(text), [&](char32_t cp) { return !kept(cp); });
}

std::string join_text(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

std::string collapse_whitespace(OptText text) {
  if (!text || text->empty()) return {};
  return py_collapse_spaces(*text);
}

}  // namespace qv::match_lexicon
