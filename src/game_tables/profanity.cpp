/*
 * Finds listed words in a text with one PCRE2 pattern and replaces them. filter_profanity scans
 * from left to right, copies the text between matches unchanged and writes a mild form or a mask
 * for each match. The pattern is compiled once and shared, while each call makes its own match
 * data, so concurrent calls do not write to the same state.
 */
#include "game_tables/profanity.h"

// Must stand before the include: it makes the plain pcre2_ names mean the 8-bit library, which
// fits UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace qv::game_tables {
namespace {

// Whole words only (Unicode word boundaries), so "sikayet" or "class" never match.
constexpr const char* kPattern =
    "\\b(?:"
    "amk|aq|amq|amına|amina|ananı|anani|ananın|siktir\\w*|sikerim|sikeyim|sikim|s[iı]k[iı]ş|"
    "orospu\\w*|piç|pic|yarrak\\w*|yarak|göt|götü|götünü|kahpe|pezevenk|gavat|şerefsiz|serefsiz|"
    "motherfuck\\w*|fuck\\w*|shit\\w*|bullshit|bitch\\w*|asshole\\w*|bastard\\w*|cunt\\w*|dick|dickhead|"
    "wtf|stfu"
    ")\\b";

// Mild forms for "polite"; keys lower-case.
const std::map<std::string, std::string, std::less<>> kPolite = {
    {"amk", "hay aksi"},   {"aq", "hay aksi"},  {"amq", "hay aksi"}, {"siktir", "git"},
    {"fuck", "darn"},      {"fucking", "freaking"}, {"shit", "shoot"}, {"wtf", "what"},
    {"stfu", "be quiet"},  {"bullshit", "nonsense"},
};

struct Compiled {
  pcre2_code* code = nullptr;
  Compiled() {
    int err = 0;
    PCRE2_SIZE off = 0;
    // UCP makes \b and \w follow Unicode, so letters such as "ş" count as part of a word.
    // MATCH_INVALID_UTF lets a text with broken bytes be searched instead of failing the match.
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
    if (code == nullptr) throw std::runtime_error("profanity pattern does not compile");
  }
  ~Compiled() { pcre2_code_free(code); }
};

const Compiled& compiled() {
  // Compiled by the first call that gets here; if that throws, the next call tries again.
  static const Compiled c;
  return c;
}

size_t utf8_char_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A stray continuation byte counts as one character, so callers always advance.
  return 1;
}

std::string masked(std::string_view word) {
  if (word.empty()) return {};
  size_t first = std::min(utf8_char_len(static_cast<unsigned char>(word[0])), word.size());
  std::string out(word.substr(0, first));
  // One star per character, not per byte: "piç" has four bytes and becomes "p**".
  for (size_t i = first; i < word.size(); i += utf8_char_len(static_cast<unsigned char>(word[i]))) out += '*';
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

std::string trimmed_lower(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || (s[b] >= '\t' && s[b] <= '\r'))) ++b;
  while (e > b && (s[e - 1] == ' ' || (s[e - 1] >= '\t' && s[e - 1] <= '\r'))) --e;
  return ascii_lower(s.substr(b, e - b));
}

}  // namespace

std::pair<std::string, bool> filter_profanity(std::string_view text, std::string_view mode) {
  const std::string m = trimmed_lower(mode);
  if (m == "raw" || m == "unfiltered") return {std::string(text), false};
  const bool polite = m == "polite";
  const bool block = m == "block";

  const Compiled& c = compiled();
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(c.code, nullptr), &pcre2_match_data_free);
  if (!md) throw std::bad_alloc();

  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  bool found = false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  while (pos <= text.size()) {
    // Searches the whole text from pos, not a substring, so \b still sees the character before
    // pos.
    int rc = pcre2_match(c.code, subject, text.size(), pos, 0, md.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    size_t s = ov[0], e = ov[1];
    if (e == s) {  // the pattern cannot match empty; guard anyway
      ++pos;
      continue;
    }
    found = true;
    out.append(text.substr(pos, s - pos));
    std::string_view word = text.substr(s, e - s);
    if (polite) {
      auto it = kPolite.find(ascii_lower(word));
      // A match without a mild form is masked even in polite mode.
      out += it != kPolite.end() ? it->second : masked(word);
    } else {
      out += masked(word);
    }
    pos = e;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  if (!found) return {std::string(text), false};
  // The flag is true only for a hit in block mode; replaced words alone do not set it.
  return {out, block};
}

}  // namespace qv::game_tables
