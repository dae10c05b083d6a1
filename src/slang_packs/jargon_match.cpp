#include "slang_packs/jargon_match.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/fuzzy.h"
#include "common/py_value.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace qv::slang_packs {

namespace {

constexpr size_t kShortestLine = 3;
constexpr size_t kMostFuzzyTokens = 6;
constexpr size_t kShortestFuzzyCandidate = 4;
constexpr size_t kLargestTokenGap = 1;
constexpr size_t kSampleSize = 10;

// Lower-cased, filtered, trimmed and collapsed. One pass over the text unless it holds a capital
// sigma, whose lower case needs its neighbours: then the whole text goes through the case mapper.
std::string normalize(std::string_view text) {
  const auto word = [](char32_t cp) { return py_is_word_char(cp); };
  if (!has_capital_sigma(text)) return lower_join_words(text, {}, word);
  return py_join_words(py_lower(text), [&](char32_t cp) { return !word(cp); });
}

size_t token_count(std::string_view normalized) {
  return 1 + static_cast<size_t>(std::count(normalized.begin(), normalized.end(), ' '));
}

// Normalised source -> target: first place, last target. Each entry keeps what the fuzzy pass
// reads, so a table serves every line matched against the same pairs.
struct PhraseTable {
  struct Entry {
    std::string key;
    std::u32string key32;
    size_t tokens = 0;
    std::string target;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, size_t> index;  // views of the entries' keys
};

std::shared_ptr<const PhraseTable> build_table(const std::vector<PhrasePair>& phrases) {
  auto table = std::make_shared<PhraseTable>();
  std::unordered_map<std::string, size_t> place;
  for (const auto& [source, target] : phrases) {
    if (target.empty()) continue;
    std::string key = normalize(source);
    if (key.empty()) continue;
    const auto [it, fresh] = place.emplace(key, table->entries.size());
    if (fresh) {
      table->entries.push_back({std::move(key), {}, 0, target});
    } else {
      table->entries[it->second].target = target;
    }
  }
  for (size_t i = 0; i < table->entries.size(); ++i) {
    PhraseTable::Entry& e = table->entries[i];
    e.key32 = utf8_to_utf32(e.key);
    e.tokens = token_count(e.key);
    table->index.emplace(e.key, i);
  }
  return table;
}

// The tables of the pair lists matched lately, keyed on the lists' content: the packs are read
// afresh by their callers, and a changed pack is a different list, so it gets a table of its own.
class TableCache {
 public:
  std::shared_ptr<const PhraseTable> get(const std::vector<PhrasePair>& phrases) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->phrases == phrases) {
          std::rotate(kept_.begin(), it, it + 1);
          return kept_.front().table;
        }
      }
    }
    std::shared_ptr<const PhraseTable> table = build_table(phrases);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() == kKept) kept_.pop_back();
    kept_.insert(kept_.begin(), {phrases, table});
    return table;
  }

 private:
  static constexpr size_t kKept = 8;  // a few language pairs, and a pack being edited
  struct Kept {
    std::vector<PhrasePair> phrases;
    std::shared_ptr<const PhraseTable> table;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

TableCache& table_cache() {
  static TableCache cache;
  return cache;
}

}  // namespace

std::string normalize_jargon_text(std::string_view text) { return normalize(text); }

JargonMatch match_jargon_phrases(std::string_view text, const std::vector<PhrasePair>& phrases, double threshold) {
  const std::string line = normalize(text);
  if (utf8_length(line) < kShortestLine || phrases.empty()) return {};

  const std::shared_ptr<const PhraseTable> table = table_cache().get(phrases);
  if (const auto it = table->index.find(line); it != table->index.end()) {
    return {table->entries[it->second].target, 100.0};
  }

  const size_t tokens = token_count(line);
  if (tokens > kMostFuzzyTokens) return {};
  const std::u32string line32 = utf8_to_utf32(line);
  JargonMatch best;
  for (const PhraseTable::Entry& e : table->entries) {
    if (e.key32.size() < kShortestFuzzyCandidate) continue;
    if ((e.tokens > tokens ? e.tokens - tokens : tokens - e.tokens) > kLargestTokenGap) continue;
    const double score = fuzzy_score(line32, e.key32);
    if (score >= threshold && score > best.score) best = {e.target, score};
  }
  return best;
}

JargonPackBetaReport evaluate_jargon_pack_beta(const std::vector<PhrasePair>& phrases,
                                               const std::vector<std::string>& positive_cases,
                                               const std::vector<std::string>& negative_cases, double threshold) {
  JargonPackBetaReport r;
  for (const auto& sentence : positive_cases) {
    if (match_jargon_phrases(sentence, phrases, threshold).target) {
      ++r.positive_hits;
    } else if (r.missed_sample.size() < kSampleSize) {
      r.missed_sample.push_back(sentence);
    }
  }
  for (const auto& sentence : negative_cases) {
    JargonMatch m = match_jargon_phrases(sentence, phrases, threshold);
    if (!m.target) continue;
    ++r.false_positives;
    if (r.fp_sample.size() < kSampleSize) r.fp_sample.push_back({sentence, std::move(*m.target), m.score});
  }
  r.positive_total = static_cast<int64_t>(positive_cases.size());
  r.negative_total = static_cast<int64_t>(negative_cases.size());
  r.total = r.positive_total + r.negative_total;
  const auto rate = [](int64_t part, int64_t whole) {
    return whole == 0 ? 0.0 : py_round(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 2);
  };
  r.hit_rate_pct = rate(r.positive_hits, r.positive_total);
  r.fp_rate_pct = rate(r.false_positives, r.negative_total);
  return r;
}

}  // namespace qv::slang_packs
