#include "common/fuzzy.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace qv {

namespace {

using Word = uint64_t;
constexpr size_t kWordBits = 64;

// Match masks of the pattern: one row of words per distinct code point, row 0 all zero for
// code points the pattern lacks. ASCII rows are found through a direct table.
class PatternMasks {
 public:
  explicit PatternMasks(std::u32string_view pattern) : words_((pattern.size() + kWordBits - 1) / kWordBits) {
    rows_.assign(words_, 0);  // row 0
    for (size_t i = 0; i < pattern.size(); ++i) {
      const size_t row = row_for_insert(pattern[i]);
      rows_[row * words_ + i / kWordBits] |= Word{1} << (i % kWordBits);
    }
  }

  size_t words() const { return words_; }
  const Word* row(char32_t cp) const { return rows_.data() + find_row(cp) * words_; }

 private:
  size_t find_row(char32_t cp) const {
    if (cp < 128) return ascii_[cp];
    const auto it = std::lower_bound(other_.begin(), other_.end(), cp,
                                     [](const std::pair<char32_t, uint32_t>& e, char32_t c) { return e.first < c; });
    return (it != other_.end() && it->first == cp) ? it->second : 0;
  }

  size_t row_for_insert(char32_t cp) {
    if (size_t row = find_row(cp); row != 0) return row;
    const auto row = static_cast<uint32_t>(rows_.size() / words_);
    rows_.resize(rows_.size() + words_, 0);
    if (cp < 128) {
      ascii_[cp] = row;
    } else {
      const auto at = std::lower_bound(other_.begin(), other_.end(), cp,
                                       [](const std::pair<char32_t, uint32_t>& e, char32_t c) { return e.first < c; });
      other_.insert(at, {cp, row});
    }
    return row;
  }

  size_t words_;
  std::vector<Word> rows_;
  uint32_t ascii_[128] = {};
  std::vector<std::pair<char32_t, uint32_t>> other_;
};

// Longest common subsequence by Hyyrö's bit-parallel recurrence: S' = (S + (S & M)) | (S & ~M),
// the zero bits of S counting the subsequence; the addition carries across words.
size_t lcs_length(std::u32string_view pattern, std::u32string_view text) {
  if (pattern.empty() || text.empty()) return 0;
  const PatternMasks masks(pattern);
  const size_t words = masks.words();
  std::vector<Word> s(words, ~Word{0});
  for (char32_t c : text) {
    const Word* m = masks.row(c);
    Word carry = 0;
    for (size_t w = 0; w < words; ++w) {
      const Word u = s[w] & m[w];
      const Word sum = s[w] + u;
      const Word with_carry = sum + carry;
      carry = static_cast<Word>(sum < s[w]) | static_cast<Word>(with_carry < sum);
      s[w] = with_carry | (s[w] - u);
    }
  }
  // Bits past the pattern's length never leave 1, so every zero bit counts.
  size_t lcs = 0;
  for (Word w : s) lcs += static_cast<size_t>(__builtin_popcountll(~w));
  return lcs;
}

}  // namespace

double fuzzy_score(std::u32string_view a, std::u32string_view b) {
  const size_t total = a.size() + b.size();
  if (total == 0) return 100.0;
  const std::u32string_view pattern = a.size() <= b.size() ? a : b;
  const std::u32string_view text = a.size() <= b.size() ? b : a;
  const size_t distance = total - 2 * lcs_length(pattern, text);
  return 100.0 * (1.0 - static_cast<double>(distance) / static_cast<double>(total));
}

double fuzzy_score(std::string_view a, std::string_view b) {
  const std::u32string ca = utf8_to_utf32(a);
  const std::u32string cb = utf8_to_utf32(b);
  return fuzzy_score(std::u32string_view(ca), std::u32string_view(cb));
}

}  // namespace qv
