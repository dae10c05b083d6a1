#include "match_lexicon/pcre_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qv::match_lexicon {

std::string from_python_pattern(std::string_view python) {
  const std::string_view ws_ranges = kPyWhitespaceClass.substr(1, kPyWhitespaceClass.size() - 2);
  std::string out;
  out.reserve(python.size() + 64);
  bool in_class = false;
  for (size_t i = 0; i < python.size(); ++i) {
    const char c = python[i];
    if (c == '\\' && i + 1 < python.size()) {
      const char next = python[++i];
      if (next == 's') {
        out += in_class ? ws_ranges : kPyWhitespaceClass;
      } else if (next == 'd') {
        out += "\\p{Nd}";
      } else if (next == 'u' && i + 4 < python.size()) {
        out += "\\x{";
        out += python.substr(i + 1, 4);
        out += '}';
        i += 4;
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    // A "]" right after "[" or "[^" is a literal in both dialects; these patterns never use that.
    if (c == '[' && !in_class) in_class = true;
    else if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

Pattern::Pattern(std::string_view pattern, Span span) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED;
  if (span == Span::whole) options |= PCRE2_ENDANCHORED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                        nullptr);
  if (!code_) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::logic_error("pattern does not compile at " + std::to_string(offset) + ": " +
                           reinterpret_cast<const char*>(message));
  }
  // Without JIT the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

std::optional<PatternMatch> Pattern::match(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
  if (!data) return std::nullopt;
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                             data.get(), nullptr);
  // Invalid UTF-8 is refused by the engine's own check and reads as no match.
  if (rc < 0) return std::nullopt;
  const uint32_t pairs = pcre2_get_ovector_count(data.get());
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  PatternMatch out;
  out.groups_.resize(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    out.groups_[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
  }
  return out;
}

}  // namespace qv::match_lexicon
