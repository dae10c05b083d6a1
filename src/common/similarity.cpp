#include "common/similarity.h"

#include <algorithm>
#include <array>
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

}  // namespace

// The gestalt matcher over two code-point sequences. The second text comes indexed
// (SimilarityTarget); every element of the first text is looked up once,
// so the searches only walk position lists.
class SimilarityMatcher {
 public:
  SimilarityMatcher(std::u32string_view a, const SimilarityTarget& b)
      : a_(a), b_(b.text_), positions_(b.positions_), keys_(b.keys_), spans_(b.spans_) {
    map_a();
    run_of_.assign(b_.size() + 1, 0);
    next_run_.assign(b_.size() + 1, 0);
  }

  size_t matched_total() {
    size_t total = 0;
    run([&](size_t matched, size_t) {
      total = matched;
      return false;
    });
    return total;
  }

  // Whether 2*M/total reaches `threshold`, stopping once the blocks found so far reach it, or
  // once even every pending range matching whole could not.
  bool reaches(double threshold, size_t total) {
    const auto ratio_of = [&](size_t m) { return 2.0 * static_cast<double>(m) / static_cast<double>(total); };
    bool answer = false;
    run([&](size_t matched, size_t pending_bound) {
      if (ratio_of(matched) >= threshold) {
        answer = true;
        return true;
      }
      return ratio_of(matched + pending_bound) < threshold;
    });
    return answer;
  }

 private:
  // The block search over pending ranges. `stop(matched, bound)` is asked before each range;
  // `bound` is the most the pending ranges could still add (the shorter side of each), and a
  // true answer ends the search. Asked once more at the end with a bound of 0.
  template <class Stop>
  void run(Stop stop) {
    struct Range {
      size_t alo, ahi, blo, bhi;
      size_t bound() const { return std::min(ahi - alo, bhi - blo); }
    };
    size_t matched = 0;
    std::vector<Range> ranges{{0, a_.size(), 0, b_.size()}};
    size_t pending = ranges.back().bound();
    while (!ranges.empty()) {
      if (stop(matched, pending)) return;
      const Range r = ranges.back();
      ranges.pop_back();
      pending -= r.bound();
      const Block m = longest_match(r.alo, r.ahi, r.blo, r.bhi);
      if (m.size == 0) continue;
      matched += m.size;
      if (r.alo < m.i && r.blo < m.j) {
        ranges.push_back({r.alo, m.i, r.blo, m.j});
        pending += ranges.back().bound();
      }
      if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) {
        ranges.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
        pending += ranges.back().bound();
      }
    }
    stop(matched, 0);
  }

  // Each element of the first text to its run of positions in the second (empty for absent and
  // popular elements).
  void map_a() {
    span_of_a_.resize(a_.size());
    for (size_t i = 0; i < a_.size(); ++i) {
      const auto it = std::lower_bound(keys_.begin(), keys_.end(), a_[i]);
      span_of_a_[i] = (it != keys_.end() && *it == a_[i]) ? spans_[static_cast<size_t>(it - keys_.begin())]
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
  const std::vector<uint32_t>& positions_;
  const std::vector<char32_t>& keys_;
  const std::vector<std::pair<uint32_t, uint32_t>>& spans_;
  std::vector<std::pair<uint32_t, uint32_t>> span_of_a_;
  std::vector<size_t> run_of_, next_run_;
  std::vector<size_t> touched_, next_touched_;
};

SimilarityTarget::SimilarityTarget(std::u32string text) : text_(std::move(text)) {
  const size_t popular_above = text_.size() >= kPopularMinLength ? text_.size() / 100 + 1 : text_.size();
  const auto kept = [&](size_t count) { return count != 0 && count <= popular_above; };
  // Latin code points (the bulk of chat text) are bucketed through a count table, in code-point
  // order; the rest, all above them, are sorted as (element, position) pairs packed in one integer.
  constexpr char32_t kCounted = 0x180;
  std::array<uint32_t, kCounted> count{};
  std::vector<uint64_t> pairs;
  for (size_t j = 0; j < text_.size(); ++j) {
    const char32_t cp = text_[j];
    if (cp < kCounted) {
      ++count[cp];
    } else {
      pairs.push_back((uint64_t{cp} << 32) | static_cast<uint32_t>(j));
    }
  }
  std::array<uint32_t, kCounted> next{};  // where each kept code point's next position goes
  uint32_t counted = 0;
  for (char32_t cp = 0; cp < kCounted; ++cp) {
    if (!kept(count[cp])) continue;
    keys_.push_back(cp);
    spans_.emplace_back(counted, counted + count[cp]);
    next[cp] = counted;
    counted += count[cp];
  }
  positions_.resize(counted);
  for (size_t j = 0; j < text_.size(); ++j) {
    const char32_t cp = text_[j];
    if (cp < kCounted && kept(count[cp])) positions_[next[cp]++] = static_cast<uint32_t>(j);
  }
  std::sort(pairs.begin(), pairs.end());
  for (size_t k = 0; k < pairs.size();) {
    const auto element = static_cast<char32_t>(pairs[k] >> 32);
    size_t e = k;
    while (e < pairs.size() && static_cast<char32_t>(pairs[e] >> 32) == element) ++e;
    if (kept(e - k)) {
      keys_.push_back(element);
      const auto begin = static_cast<uint32_t>(positions_.size());
      for (size_t t = k; t < e; ++t) positions_.push_back(static_cast<uint32_t>(pairs[t]));
      spans_.emplace_back(begin, static_cast<uint32_t>(positions_.size()));
    }
    k = e;
  }
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  const size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  const size_t matched = SimilarityMatcher(a, SimilarityTarget(std::u32string(b))).matched_total();
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

bool similarity_ratio_at_least(std::u32string_view a, const SimilarityTarget& b, double threshold) {
  const size_t total = a.size() + b.size();
  if (total == 0) return 1.0 >= threshold;
  return SimilarityMatcher(a, b).reaches(threshold, total);
}

bool similarity_ratio_at_least(std::u32string_view a, std::u32string_view b, double threshold) {
  return similarity_ratio_at_least(a, SimilarityTarget(std::u32string(b)), threshold);
}

double similarity_ratio(std::string_view a, std::string_view b) {
  const std::u32string ca = utf8_to_utf32(a);
  const std::u32string cb = utf8_to_utf32(b);
  return similarity_ratio(std::u32string_view(ca), std::u32string_view(cb));
}

}  // namespace qv
