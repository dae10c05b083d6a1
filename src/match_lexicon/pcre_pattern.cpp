#include "match_lexicon/pcre_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>

#include "common/utf8.h"

namespace qv::match_lexicon {
namespace {

// One match-data block per thread, grown to the widest pattern it has run, so a match allocates
// nothing in the engine; a block is never shared, so threads still match at once.
pcre2_match_data* thread_match_data(uint32_t pairs) {
  struct Block {
    pcre2_match_data* data = nullptr;
    uint32_t pairs = 0;
    ~Block() { pcre2_match_data_free(data); }
  };
  thread_local Block block;
  if (block.pairs < pairs) {
    pcre2_match_data_free(block.data);
    block.data = pcre2_match_data_create(pairs, nullptr);
    block.pairs = block.data ? pairs : 0;
  }
  return block.data;
}

}  // namespace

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
  uint32_t groups = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
  pairs_ = groups + 1;
}

Pattern::~Pattern() { pcre2_code_free(code_); }

std::optional<PatternMatch> Pattern::match(std::string_view subject) const {
  // Our own check (the same well-formedness) skips ASCII runs faster than the engine's.
  if (!utf8_valid(subject)) return std::nullopt;
  return match_valid(subject);
}

std::optional<PatternMatch> Pattern::match_valid(std::string_view subject) const {
  pcre2_match_data* data = thread_match_data(pairs_);
  if (!data) return std::nullopt;
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             PCRE2_NO_UTF_CHECK, data, nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  PatternMatch out;
  out.groups_.resize(pairs_);
  for (uint32_t i = 0; i < pairs_; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    out.groups_[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
  }
  return out;
}

}  // namespace qv::match_lexicon
