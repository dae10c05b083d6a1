#include "common/similarity.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace qv {

namespace {

// Sequences of this length or more in the second text drop their popular elements.
constexpr size_t kPopularMinLength = 200;

struct Block {
  size_t i = 0, j = 0, size = 0;
};

// The gestalt matcher over two code-point sequences. The second text is indexed once
// (positions of each element, popular ones left out); every element of the first text is then
// looked up once, so the searches only walk position lists.
class Matcher {
 public:
  Matcher(std::u32string_view a, std::u32string_view b) : a_(a), b_(b) {
    index_b();
    run_of_.assign(b_.size() + 1, 0);
    next_run_.assign(b_.size() + 1, 0);
  }

  size_t matched_total() {
    size_t total = 0;
    struct Range {
      size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> ranges{{0, a_.size(), 0, b_.size()}};
    while (!ranges.empty()) {
      const Range r = ranges.back();
      ranges.pop_back();
      const Block m = longest_match(r.alo, r.ahi, r.blo, r.bhi);
      if (m.size == 0) continue;
      total += m.size;
      if (r.alo < m.i && r.blo < m.j) ranges.push_back({r.alo, m.i, r.blo, m.j});
      if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) ranges.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
    }
    return total;
  }

 private:
  void index_b() {
    // (element, position) sorted by element, then by position: each element's positions form
    // one ascending run of `positions_`.
    std::vector<std::pair<char32_t, uint32_t>> pairs;
    pairs.reserve(b_.size());
    for (size_t j = 0; j < b_.size(); ++j) pairs.emplace_back(b_[j], static_cast<uint32_t>(j));
    std::sort(pairs.begin(), pairs.end());
    const size_t popular_above = b_.size() >= kPopularMinLength ? b_.size() / 100 + 1 : b_.size();
    std::vector<char32_t> keys;
    std::vector<std::pair<uint32_t, uint32_t>> spans;  // [begin, end) in positions_
    positions_.reserve(pairs.size());
    for (size_t k = 0; k < pairs.size();) {
      size_t e = k;
      while (e < pairs.size() && pairs[e].first == pairs[k].first) ++e;
      if (e - k <= popular_above) {
        keys.push_back(pairs[k].first);
        const auto begin = static_cast<uint32_t>(positions_.size());
        for (size_t t = k; t < e; ++t) positions_.push_back(pairs[t].second);
        spans.emplace_back(begin, static_cast<uint32_t>(positions_.size()));
      }
      k = e;
    }
    span_of_a_.resize(a_.size());
    for (size_t i = 0; i < a_.size(); ++i) {
      const auto it = std::lower_bound(keys.begin(), keys.end(), a_[i]);
      span_of_a_[i] = (it != keys.end() && *it == a_[i]) ? spans[static_cast<size_t>(it - keys.begin())]
                                                          : std::pair<uint32_t, uint32_t>{0, 0};
    }
  }

  // The longest block inside a[alo, ahi) x b[blo, bhi): earliest in a, then in b, among equally
  // long ones; searched over non-popular elements only, then widened over equal neighbours.
  Block longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) {
    Block best{alo, blo, 0};
    // run_of_[j + 1]: length of the block ending at a[i - 1], b[j] (previous row); next_run_
    // the same for row i. Entries written are remembered so they are cleared, not the arrays.
    touched_.clear();
    for (size_t i = alo; i < ahi; ++i) {
      next_touched_.clear();
      const auto [begin, end] = span_of_a_[i];
      const uint32_t* first = positions_.data() + begin;
      const uint32_t* last = positions_.data() + end;
      for (const uint32_t* p = std::lower_bound(first, last, static_cast<uint32_t>(blo)); p != last; ++p) {
        const size_t j = *p;
        if (j >= bhi) break;
        const size_t k = run_of_[j] + 1;
        next_run_[j + 1] = k;
        next_touched_.push_back(j + 1);
        if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
      }
      for (size_t t : touched_) run_of_[t] = 0;
      std::swap(run_of_, next_run_);
      std::swap(touched_, next_touched_);
    }
    for (size_t t : touched_) run_of_[t] = 0;
    touched_.clear();

    while (best.i > alo && best.j > blo && a_[best.i - 1] == b_[best.j - 1]) {
      --best.i;
      --best.j;
      ++best.size;
    }
    while (best.i + best.size < ahi && best.j + best.size < bhi && a_[best.i + best.size] == b_[best.j + best.size])
      ++best.size;
    return best;
  }

  std::u32string_view a_, b_;
  std::vector<uint32_t> positions_;
  std::vector<std::pair<uint32_t, uint32_t>> span_of_a_;
  std::vector<size_t> run_of_, next_run_;
  std::vector<size_t> touched_, next_touched_;
};

}  // namespace

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  const size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  const size_t matched = Matcher(a, b).matched_total();
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

double similarity_ratio(std::string_view a, std::string_view b) {
  const std::u32string ca = utf8_to_utf32(a);
  const std::u32string cb = utf8_to_utf32(b);
  return similarity_ratio(std::u32string_view(ca), std::u32string_view(cb));
}

}  // namespace qv
