#pragma once
// Ratcliff/Obershelp gestalt matching ratio over code points, exactly as Python's
// difflib.SequenceMatcher(None, a, b).ratio() (with its popular-element rule for 200+ items).
#include <string_view>

namespace qv {

// 2*M / (len(a)+len(b)); two empty texts give 1.0.
double similarity_ratio(std::string_view a, std::string_view b);
double similarity_ratio(std::u32string_view a, std::u32string_view b);

}  // namespace qv
