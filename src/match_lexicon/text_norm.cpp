#include "match_lexicon/text_norm.h"

#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::match_lexicon {
namespace {

bool kept_in_term(char32_t cp) { return cp == U'\'' || cp == U'-' || cp == U' ' || py_is_word_char(cp); }

}  // namespace

std::string _tr_lower(OptText text) {
  if (!text || text->empty()) return {};
  std::string dotted;
  dotted.reserve(text->size() + 4);
  size_t pos = 0;
  while (pos < text->size()) {
    char32_t cp = utf8_next(*text, pos);
    // The Turkish pair first, so the general mapping never produces a combining dot above.
    if (cp == U'\u0130') cp = U'i';
    else if (cp == U'I') cp = U'\u0131';
    append_utf8(dotted, cp);
  }
  return py_lower(dotted);
}

std::string _clean_token(OptText text) {
  const std::string lowered = _tr_lower(text);
  std::string spaced;
  spaced.reserve(lowered.size());
  bool in_separator_run = false;
  size_t pos = 0;
  while (pos < lowered.size()) {
    const char32_t cp = utf8_next(lowered, pos);
    if (kept_in_term(cp)) {
      append_utf8(spaced, cp);
      in_separator_run = false;
    } else if (!in_separator_run) {
      spaced += ' ';
      in_separator_run = true;
    }
  }
  return join_text(py_split(spaced), " ");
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
  const auto space = [](char32_t cp) { return py_is_space(cp); };
  return utf8_valid(*text) ? py_join_words(*text, space) : py_join_words(utf8_sanitize(*text), space);
}

}  // namespace qv::match_lexicon
