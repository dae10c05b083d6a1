#pragma once
// Fuzzy score on a 0-100 scale: 100 * (1 - d / (len(a)+len(b))), d the insertion/deletion
// distance over code points, no preprocessing. Two empty texts give 100.0.
#include <string_view>

namespace qv {

double fuzzy_score(std::string_view a, std::string_view b);
double fuzzy_score(std::u32string_view a, std::u32string_view b);

}  // namespace qv
