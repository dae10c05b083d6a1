#pragma once
// A PCRE2 pattern (UTF, UCP), compiled once with JIT and shared read-only by every thread; each
// thread matches with a match-data block of its own. Matches are anchored at the start of the subject.
// Callers sanitise outside text first; an invalid subject simply does not match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace qv::match_lexicon {

// White space as Python's regular expressions see it (its 29 code points), for use in place
// of \s, which in PCRE2 lacks U+001C..U+001F.
inline constexpr std::string_view kPyWhitespaceClass =
    "[\\x{9}-\\x{D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}]";

// A pattern written for Python's `re` in PCRE2 terms: \s becomes kPyWhitespaceClass (its bare
// ranges inside a class), \d becomes \p{Nd} and \uXXXX becomes \x{XXXX}; all else stays.
std::string from_python_pattern(std::string_view python);

class PatternMatch {
 public:
  // Group `n` (0 = the whole match); empty when the group did not take part.
  std::string_view group(size_t n) const {
    return n < groups_.size() && groups_[n] ? *groups_[n] : std::string_view{};
  }
  bool matched(size_t n) const { return n < groups_.size() && groups_[n].has_value(); }

 private:
  friend class Pattern;
  std::vector<std::optional<std::string_view>> groups_;
};

class Pattern {
 public:
  enum class Span { prefix, whole };  // whole: the match must also end at the subject's end

  // `pattern` is PCRE2 syntax; a pattern that does not compile is a programming error
  // (std::logic_error).
  explicit Pattern(std::string_view pattern, Span span = Span::prefix);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Nothing when the pattern does not match (or the engine gives up, which these bounded
  // patterns never make it do).
  std::optional<PatternMatch> match(std::string_view subject) const;
  bool matches(std::string_view subject) const { return match(subject).has_value(); }
  // The same for a subject already known to be valid UTF-8 (checked text, or a cut of it at
  // code point boundaries such as a group or a strip): no check again.
  std::optional<PatternMatch> match_valid(std::string_view subject) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
  uint32_t pairs_ = 1;  // the whole match and each group
};

}  // namespace qv::match_lexicon
