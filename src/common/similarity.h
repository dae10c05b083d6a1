#pragma once
// Ratcliff/Obershelp gestalt matching ratio over code points, exactly as Python's
// difflib.SequenceMatcher(None, a, b).ratio() (with its popular-element rule for 200+ items).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// A second text indexed once for many comparisons (positions of each code point, the popular
// ones of a 200+ text left out). Immutable, so any thread may compare against it.
class SimilarityTarget {
 public:
  explicit SimilarityTarget(std::u32string text);
  const std::u32string& text() const { return text_; }
  size_t size() const { return text_.size(); }

 private:
  friend class SimilarityMatcher;
  std::u32string text_;
  std::vector<uint32_t> positions_;
  std::vector<char32_t> keys_;
  std::vector<std::pair<uint32_t, uint32_t>> spans_;  // [begin, end) in positions_, one per key
};

// 2*M / (len(a)+len(b)); two empty texts give 1.0.
double similarity_ratio(std::string_view a, std::string_view b);
double similarity_ratio(std::u32string_view a, std::u32string_view b);
// similarity_ratio(a, b) >= threshold, the same answer, but the search ends as soon as it is
// known (the blocks found already reach it, or the rest could no longer).
bool similarity_ratio_at_least(std::u32string_view a, std::u32string_view b, double threshold);
bool similarity_ratio_at_least(std::u32string_view a, const SimilarityTarget& b, double threshold);

}  // namespace qv
