#include "main_shell/text_filters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/phrase_set.h"
#include "common/similarity.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "game_tables/languages.h"
#include "main_shell/tables.h"
#include "match_lexicon/chat_line.h"
#include "match_lexicon/pcre_pattern.h"

namespace qv::main_shell {
namespace {

using match_lexicon::Pattern;

// "Name: message", optionally behind a lead-in that ends in "]", ")", "|" or ">".
const Pattern& sender_prefix_pattern() {
  static const Pattern p(match_lexicon::from_python_pattern(
      "^(?:[^:\\n]{1,18}[\\]\\)|>]\\s+)?[A-Za-z0-9ğüşıöçĞÜŞİÖÇ_.\\-]{2,24}\\s*:\\s+(.+)$"));
  return p;
}

// What is left of a channel badge whose opening bracket the text recognition lost.
const Pattern& badge_remnant_pattern() {
  static const Pattern p(match_lexicon::from_python_pattern("^[A-Za-z0-9'\".,]{1,8}\\]\\s*"));
  return p;
}

// The pattern needs a colon: a line without one is settled before the engine runs. The line is a
// strip's output, valid UTF-8.
std::optional<match_lexicon::PatternMatch> sender_prefix(std::string_view line) {
  if (line.find(':') == std::string_view::npos) return std::nullopt;
  return sender_prefix_pattern().match_valid(line);
}

std::string_view or_empty(FilterText text) { return text ? *text : std::string_view{}; }

// The message of one side of a translation pair: a chat line's body, else the text after a
// sender prefix, else the line; then without a badge remnant at its start.
std::string message_body(const std::string& stripped_line) {
  std::string body;
  const match_lexicon::ParsedChatLine parsed =
      match_lexicon::parse_ingame_chat_line(stripped_line, {.allow_bare_sender = true});
  if (parsed.is_chat_line()) {
    body = parsed.body();
  } else if (auto m = sender_prefix(stripped_line)) {
    body = py_strip(m->group(1));
  } else {
    body = stripped_line;
  }
  // A remnant ends in "]": a body without one has none.
  if (body.find(']') != std::string::npos) {
    if (auto m = badge_remnant_pattern().match(body)) body.erase(0, m->group(0).size());
  }
  return py_strip(body);
}

// Plain substring tests: a phrase also matches inside a longer word.
const PhraseSet& hallucination_phrases() {
  static const PhraseSet set(detail::CLIENT_HALLUCINATION_SUBSTRINGS);
  return set;
}

const PhraseSet& own_ui_phrases() {
  static const PhraseSet set(detail::OWN_UI_OCR_SUBSTRINGS);
  return set;
}

// Whether the ratio can reach `threshold` at all: matched code points can be no more than the
// shorter side or the letters both sides share (difflib's quick ratio), so a pair of different
// lines is mostly settled without the full match. Latin letters are counted in a table, the
// rest sorted and merged.
bool may_reach_ratio(std::u32string_view a, std::u32string_view b, double threshold) {
  const double total = static_cast<double>(a.size() + b.size());
  if (2.0 * static_cast<double>(std::min(a.size(), b.size())) / total < threshold) return false;
  constexpr char32_t kCounted = 0x180;  // through Latin Extended-A, Turkish letters included
  std::array<int32_t, kCounted> balance{};  // a's count minus b's, per code point
  std::u32string rest_a, rest_b;
  for (char32_t cp : a) {
    if (cp < kCounted) ++balance[cp];
    else rest_a.push_back(cp);
  }
  size_t shared = 0;
  for (char32_t cp : b) {
    if (cp >= kCounted) rest_b.push_back(cp);
    else if (balance[cp]-- > 0) ++shared;
  }
  std::sort(rest_a.begin(), rest_a.end());
  std::sort(rest_b.begin(), rest_b.end());
  for (size_t i = 0, j = 0; i < rest_a.size() && j < rest_b.size();) {
    if (rest_a[i] == rest_b[j]) {
      ++shared, ++i, ++j;
    } else if (rest_a[i] < rest_b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return 2.0 * static_cast<double>(shared) / total >= threshold;
}

// Each word of the two chat-word tables with which of them holds it: one look-up per token, over
// views of the normalised text.
enum ChatWordSet : uint8_t { kEnglishWord = 1, kTurkishWord = 2 };

const std::unordered_map<std::string_view, uint8_t>& chat_words() {
  static const auto words = [] {
    std::unordered_map<std::string_view, uint8_t> m;
    for (const std::string& w : detail::EN_COMMON_CHAT_WORDS) m[w] |= kEnglishWord;
    for (const std::string& w : detail::TR_COMMON_CHAT_HUD_WORDS) m[w] |= kTurkishWord;
    return m;
  }();
  return words;
}

bool contains_any_of(std::string_view text, std::u32string_view letters) {
  for (size_t pos = 0; pos < text.size();) {
    if (letters.find(utf8_next(text, pos)) != std::u32string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string normalize_filter_text(FilterText text) {
  // "İ" (C4 B0) becomes a plain "i" before lower-casing, which would give "i" and a dot above.
  const std::string_view raw = or_empty(text);
  // Everything that is not a word character separates words, white space included.
  const auto word = [](char32_t cp) { return py_is_word_char(cp); };
  if (!has_capital_sigma(raw)) return lower_join_words(raw, {.plain_dotted_i = true}, word);
  std::string dotless;
  if (raw.find("\xC4\xB0") != std::string_view::npos) {
    dotless = raw;
    for (size_t at = dotless.find("\xC4\xB0"); at != std::string::npos; at = dotless.find("\xC4\xB0", at + 1)) {
      dotless.replace(at, 2, "i");
    }
  }
  const std::string lowered = py_lower(dotless.empty() ? raw : std::string_view(dotless));
  return py_join_words(lowered, [&](char32_t cp) { return !word(cp); });
}

bool _is_whisper_hallucination_text(FilterText text) {
  const std::string norm = normalize_filter_text(text);
  if (norm.empty()) return false;
  return hallucination_phrases().found_in(norm);
}

bool _is_same_lang_or_unchanged_translation(FilterText original, FilterText translated) {
  const std::string tr = py_strip(or_empty(translated));
  if (tr.empty()) return true;
  // No lower-case mapping makes a "[": a translation without one carries no marker.
  if (tr.find('[') != std::string::npos && py_lower(tr).find("[same_lang]") != std::string::npos) return true;
  const std::string src = py_strip(or_empty(original));
  if (src.empty()) return false;
  if (src == tr) return true;  // the same line has the same body
  const std::string src_norm = normalize_filter_text(message_body(src));
  const std::string tr_norm = normalize_filter_text(message_body(tr));
  if (tr_norm.empty()) return true;
  if (src_norm.empty()) return false;
  if (src_norm == tr_norm) return true;
  const std::u32string a = utf8_to_utf32(src_norm), b = utf8_to_utf32(tr_norm);
  return may_reach_ratio(a, b, 0.88) && similarity_ratio_at_least(a, b, 0.88);
}

bool _is_own_ui_ocr_noise(FilterText text) {
  const std::string norm = normalize_filter_text(text);
  if (norm.empty()) return false;
  return detail::OWN_UI_OCR_PHRASES.count(norm) != 0 || own_ui_phrases().found_in(norm);
}

bool _is_already_target_language(FilterText text, FilterText target_lang) {
  const std::string clean = py_strip(or_empty(text));
  if (clean.empty()) return true;
  const std::string target = game_tables::normalize_lang_code(or_empty(target_lang), "tr");
  if (detail::NON_LATIN_SCRIPT_RE_search(clean)) return false;
  // The normalised text is its tokens joined by single spaces.
  const std::string norm = normalize_filter_text(clean);
  if (norm.empty()) return true;
  const auto& words = chat_words();
  size_t en_hits = 0, tr_hits = 0, token_count = 0;
  for (size_t start = 0; start <= norm.size(); ++token_count) {
    const size_t end = std::min(norm.find(' ', start), norm.size());
    if (const auto it = words.find(std::string_view(norm).substr(start, end - start)); it != words.end()) {
      en_hits += (it->second & kEnglishWord) != 0;
      tr_hits += (it->second & kTurkishWord) != 0;
    }
    start = end + 1;
  }
  if (target == "tr") {
    if (detail::TR_EXCLUSIVE_CHARS_RE_search(clean) && en_hits == 0) return true;
    if (contains_any_of(clean, U"çÇöÖüÜ") && tr_hits >= 1 && en_hits == 0) return true;
    return en_hits == 0 && (tr_hits >= 2 || (token_count <= 3 && tr_hits >= 1));
  }
  if (target == "en") {
    return !contains_any_of(clean, U"ğĞşŞıİçÇöÖüÜ") && en_hits >= 2 && tr_hits == 0;
  }
  return false;
}

}  // namespace qv::main_shell
