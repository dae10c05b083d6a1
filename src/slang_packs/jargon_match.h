#pragma once
// The strict slang matcher: a line hits a phrase pair when it equals the pair's source once both
// are normalised, or, for short lines, comes within a high Fuzzy score of it. Beside it the beta
// measure of a pack: hit rate on lines it should catch, false hits on lines it must not.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "slang_packs/jargon_packs.h"

namespace qv::slang_packs {

// Lower-cased (full default mapping, no locale), every character that is neither a word
// character nor white space made a space, trimmed, white-space runs made one space.
std::string normalize_jargon_text(std::string_view text);

struct JargonMatch {
  std::optional<std::string> target;  // as the pair holds it
  double score = 0.0;                 // 100.0 exact, the Fuzzy score for a fuzzy hit, 0.0 none
};

JargonMatch match_jargon_phrases(std::string_view text, const std::vector<PhrasePair>& phrases,
                                 double threshold = 95.0);

struct JargonFalseHit {
  std::string sentence;
  std::string target;
  double score = 0.0;
};

struct JargonPackBetaReport {
  int64_t total = 0;
  int64_t positive_total = 0;
  int64_t positive_hits = 0;
  double hit_rate_pct = 0.0;
  int64_t negative_total = 0;
  int64_t false_positives = 0;
  double fp_rate_pct = 0.0;
  std::vector<std::string> missed_sample;  // the first 10 misses
  std::vector<JargonFalseHit> fp_sample;   // the first 10 false hits
};

JargonPackBetaReport evaluate_jargon_pack_beta(const std::vector<PhrasePair>& phrases,
                                               const std::vector<std::string>& positive_cases,
                                               const std::vector<std::string>& negative_cases,
                                               double threshold = 95.0);

}  // namespace qv::slang_packs
