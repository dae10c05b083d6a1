#include "timing_stats/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::timing_stats {

namespace detail {

// Spelled out rather than PCRE2's \s and caseless mode: those follow other Unicode rules (\s takes
// U+180E and misses U+001C-U+001F; caseless does not fold the Turkish dotted and dotless i onto
// i). WS is the white space py_is_space knows.
#define QV_WS "\\t\\n\\x0B\\f\\r\\x1C-\\x20\\x85\\xA0\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
// White space that does not end a line (line ends as Python's splitlines knows them).
#define QV_HWS "\\t\\x1F\\x20\\xA0\\x{1680}\\x{2000}-\\x{200A}\\x{202F}\\x{205F}\\x{3000}"
#define QV_LINE_END "\\n\\x0B\\f\\r\\x1C-\\x1E\\x85\\x{2028}\\x{2029}"
#define QV_I "[iI\\x{130}\\x{131}]"
#define QV_S "[sS\\x{17F}]"
#define QV_KEY "[kK\\x{212A}][eE][yY]"
#define QV_XI_API_KEY "[xX]" QV_I "-[aA][pP]" QV_I "-" QV_KEY
#define QV_GOOG_API_KEY "[xX]-[gG][oO][oO][gG]-[aA][pP]" QV_I "-" QV_KEY
#define QV_AZURE_KEY_TAIL \
  "-[aA][pP]" QV_I "[mM]-" QV_S "[uU][bB]" QV_S "[cC][rR]" QV_I "[pP][tT]" QV_I "[oO][nN]-" QV_KEY
#define QV_AZURE_KEY "[oO][cC][pP]" QV_AZURE_KEY_TAIL
// Follows an opening quote: the text up to the same quote (kept as the second group) or the end
// of the text; backslash escapes stay inside it.
#define QV_QUOTED_VALUE \
  "(?|(?<=\")(?:[^\"\\\\]|\\\\.)+(\"|\\z)|(?<=')(?:[^'\\\\]|\\\\.)+('|\\z))"
#define QV_HEADER_NAMES "(?:" QV_XI_API_KEY "|" QV_GOOG_API_KEY "|" QV_AZURE_KEY ")"

struct SecretPattern {
  const char* pattern;
  // The vendor-key rows must not start inside a word; checked with py_is_word_char so the word
  // characters are exactly the ones the rest of the system uses.
  bool after_word_boundary;
};

// Applied in this order, each row over the previous row's output. A row's first group (the fixed
// part, as written) stays in front of the marker and its second group (a closing quote) after it;
// the branch-reset groups "(?|" number every alternative's groups alike.
inline constexpr std::array<SecretPattern, 10> SECRET_PATTERNS{{
    // Matched from its "=" (the name before it stays as written): a first class holding U+212A
    // leaves the matcher no fast start, and "=" is rare.
    {"(?<=" QV_KEY ")(=)[^&\"'" QV_WS "]+", false},
    {"([bB][eE][aA][rR][eE][rR][" QV_WS "]+)[^\"'" QV_WS "]+", false},
    {"(" QV_XI_API_KEY "[:=" QV_WS "]+)[^\"'" QV_WS "]+", false},
    {"(" QV_GOOG_API_KEY "[:=" QV_WS "]+)[^\"'" QV_WS "]+", false},
    {"gsk_[A-Za-z0-9]{10,}", true},
    {"AIza[0-9A-Za-z_\\-]{15,}", true},
    // Project, service-account and admin keys hold "-" and "_" in their run.
    {"sk(?:-(?:proj|svcacct|admin)-[A-Za-z0-9_\\-]{10,}|[-_][A-Za-z0-9]{10,})", true},
    // Quoted values the rows above leave alone, masked between their quotes: key="v", key='v',
    // and the key headers written as dictionary entries, {"xi-api-key": "v"}.
    {"(?<=" QV_KEY ")(=[\"'])" QV_QUOTED_VALUE, false},
    {"([\"']" QV_HEADER_NAMES "[\"'][:=" QV_WS "]+[\"'])" QV_QUOTED_VALUE, false},
    // Azure's subscription key header: the value runs to the end of its line. The match starts at
    // the first "-" (its "Ocp" stays in front as it is), since "o" starts too many words.
    {"(?<=[oO][cC][pP])(" QV_AZURE_KEY_TAIL "[:=" QV_HWS "]+)[^" QV_LINE_END "]+", false},
}};

#undef QV_HEADER_NAMES
#undef QV_QUOTED_VALUE
#undef QV_AZURE_KEY
#undef QV_AZURE_KEY_TAIL
#undef QV_GOOG_API_KEY
#undef QV_XI_API_KEY
#undef QV_HWS
#undef QV_LINE_END
#undef QV_S
#undef QV_WS
#undef QV_I
#undef QV_KEY

}  // namespace detail

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

struct CompiledRow {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  bool after_word_boundary;
};

using CompiledTable = std::array<CompiledRow, detail::SECRET_PATTERNS.size()>;

CompiledTable compile_table() {
  CompiledTable table;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& row = detail::SECRET_PATTERNS[i];
    int err = 0;
    PCRE2_SIZE err_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(row.pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &err_offset, nullptr);
    if (code == nullptr) {
      throw std::logic_error("secret pattern does not compile");
    }
    // Without JIT (not built for this CPU) the interpreter matches the same way, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    table[i] = CompiledRow{std::unique_ptr<pcre2_code, CodeDeleter>(code), row.after_word_boundary};
  }
  return table;
}

const CompiledTable& compiled_table() {
  static const CompiledTable table = compile_table();
  return table;
}

// The code point that ends at byte `pos`; a broken sequence counts as U+FFFD (not a word char).
char32_t code_point_before(std::string_view text, size_t pos) {
  for (size_t back = 1; back <= 4 && back <= pos; ++back) {
    const size_t start = pos - back;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
      size_t p = start;
      const char32_t cp = utf8_next(text, p);
      return p == pos ? cp : kReplacementChar;
    }
  }
  return kReplacementChar;
}

std::string replace_all(const CompiledRow& row, std::string text, pcre2_match_data* md) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::string out;
  size_t copied = 0;
  size_t start = 0;
  bool replaced = false;
  while (start < text.size()) {
    const int rc = pcre2_match(row.code.get(), subject, text.size(), start, 0, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) {
      break;
    }
    if (rc < 0) {
      // Never hand back a text we could not scan in full: it may still hold the secret.
      throw std::runtime_error("sanitize_error: pattern match failed");
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const size_t match_start = ov[0];
    const size_t match_end = ov[1];
    if (row.after_word_boundary && match_start > 0 &&
        py_is_word_char(code_point_before(text, match_start))) {
      // Every vendor pattern starts with an ASCII letter, so the next byte starts a code point.
      start = match_start + 1;
      continue;
    }
    out.append(text, copied, match_start - copied);
    if (rc >= 2 && ov[2] != PCRE2_UNSET) {
      out.append(text, ov[2], ov[3] - ov[2]);
    }
    out += kRedacted;
    if (rc >= 3 && ov[4] != PCRE2_UNSET) {
      out.append(text, ov[4], ov[5] - ov[4]);
    }
    copied = match_end;
    start = match_end;  // every pattern matches at least one character
    replaced = true;
  }
  if (!replaced) {
    return text;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string sanitize_error(std::optional<std::string_view> err) {
  if (!err || err->empty()) {
    return {};
  }
  const CompiledTable& table = compiled_table();
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create(3, nullptr));
  if (!md) {
    throw std::bad_alloc();
  }
  std::string text(*err);
  for (const CompiledRow& row : table) {
    text = replace_all(row, std::move(text), md.get());
  }
  return text;
}

}  // namespace qv::timing_stats
