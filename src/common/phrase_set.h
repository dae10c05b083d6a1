#pragma once
// Whether a text holds any of a fixed list of phrases as a substring (a plain byte search, as
// str.find sees valid UTF-8). A few phrases are searched for one by one (memchr runs ahead to
// each candidate); more in one pass over the text for the whole list: a bit per pair of bytes
// says where a phrase may start, and only there are the phrases compared.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class PhraseSet {
 public:
  template <typename Range>
  explicit PhraseSet(const Range& phrases) {
    for (const auto& phrase : phrases) add(std::string(phrase));
    finish();
  }

  bool found_in(std::string_view text) const;

 private:
  void add(std::string phrase);
  void finish();

  static constexpr size_t kOneByOne = 4;
  std::vector<std::string> all_;
  bool empty_phrase_ = false;  // found in every text
  std::array<uint64_t, 4> single_{};          // one-byte phrases, a bit per byte
  std::array<uint64_t, 1024> pair_starts_{};  // a bit per first two bytes of a longer phrase
  std::vector<std::pair<uint16_t, std::string>> longer_;  // by first two bytes
};

}  // namespace qv
