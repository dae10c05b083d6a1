#include "slang_packs/jargon_match.h"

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

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Appends `cp` to the normalised text: word characters as they are, anything else one space
// between words.
inline void push_normalized(std::u32string& out, bool& pending_space, char32_t cp) {
  if (py_is_word_char(cp)) {
    if (pending_space && !out.empty()) out.push_back(U' ');
    pending_space = false;
    out.push_back(cp);
  } else {
    pending_space = true;  // white space, or a character the filter makes a space
  }
}

// Lower-cased, filtered, trimmed and collapsed, in code points.
std::u32string normalize32(std::string_view text) {
  std::u32string out;
  if (text.empty()) return out;
  out.reserve(text.size());
  bool pending_space = false;
  if (is_ascii(text)) {
    // ASCII lower-cases to itself plus 'A'-'Z': no trip through the case mapper.
    for (char c : text) push_normalized(out, pending_space, static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  } else {
    for (char32_t cp : utf8_to_utf32(py_lower(text))) push_normalized(out, pending_space, cp);
  }
  return out;
}

size_t token_count(const std::u32string& normalized) {
  size_t n = 1;
  for (char32_t cp : normalized) n += cp == U' ';
  return n;
}

}  // namespace

std::string normalize_jargon_text(std::string_view text) { return utf32_to_utf8(normalize32(text)); }

JargonMatch match_jargon_phrases(std::string_view text, const std::vector<PhrasePair>& phrases, double threshold) {
  const std::u32string line = normalize32(text);
  if (line.size() < kShortestLine || phrases.empty()) return {};

  // Normalised source -> target: first place, last target.
  std::vector<std::pair<std::u32string, const std::string*>> table;
  std::unordered_map<std::u32string, size_t> index;
  table.reserve(phrases.size());
  index.reserve(phrases.size());
  for (const auto& [source, target] : phrases) {
    if (target.empty()) continue;
    std::u32string key = normalize32(source);
    if (key.empty()) continue;
    const auto [it, fresh] = index.emplace(key, table.size());
    if (fresh) {
      table.emplace_back(std::move(key), &target);
    } else {
      table[it->second].second = &target;
    }
  }
  if (const auto it = index.find(line); it != index.end()) return {*table[it->second].second, 100.0};

  const size_t tokens = token_count(line);
  if (tokens > kMostFuzzyTokens) return {};
  JargonMatch best;
  for (const auto& [key, target] : table) {
    if (key.size() < kShortestFuzzyCandidate) continue;
    const size_t key_tokens = token_count(key);
    if ((key_tokens > tokens ? key_tokens - tokens : tokens - key_tokens) > kLargestTokenGap) continue;
    const double score = fuzzy_score(line, key);
    if (score >= threshold && score > best.score) best = {*target, score};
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
