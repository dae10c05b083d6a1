/*
 * Builds a lookup structure from phrases sorted by length, then answers whether a text contains
 * one of them. finish() has to follow the last add(), because found_in() binary-searches the table
 * it sorts. Queries change no state.
 */
#include "common/phrase_set.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

uint16_t pair_at(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

bool bit(const uint64_t* bits, unsigned at) { return ((bits[at >> 6] >> (at & 63)) & 1) != 0; }

}  // namespace

void PhraseSet::add(std::string phrase) {
  all_.push_back(phrase);
  if (phrase.empty()) {
    empty_phrase_ = true;
  } else if (phrase.size() == 1) {
    const auto b = static_cast<unsigned char>(phrase[0]);
    single_[b >> 6] |= uint64_t{1} << (b & 63);
  } else {
    // The key has the first byte in its low half: "ab" gives 0x6261, which is bit 33 of word 393.
    const uint16_t pair = pair_at(phrase.data());
    pair_starts_[pair >> 6] |= uint64_t{1} << (pair & 63);
    longer_.emplace_back(pair, std::move(phrase));
  }
}

void PhraseSet::finish() { std::sort(longer_.begin(), longer_.end()); }

bool PhraseSet::found_in(std::string_view text) const {
  if (empty_phrase_) return true;
  if (all_.size() <= kOneByOne) {
    return std::any_of(all_.begin(), all_.end(), [&](const std::string& phrase) {
      return text.find(phrase) != std::string_view::npos;
    });
  }
  const char* const p = text.data();
  const size_t n = text.size();
  if (single_ != decltype(single_){}) {
    for (size_t i = 0; i < n; ++i) {
      if (bit(single_.data(), static_cast<unsigned char>(p[i]))) return true;
    }
  }
  // Written as i + 1 < n because n - 1 would wrap on an empty text; pair_at() needs two bytes.
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint16_t pair = pair_at(p + i);
    if (!bit(pair_starts_.data(), pair)) continue;
    const auto first = std::lower_bound(longer_.begin(), longer_.end(), pair,
                                        [](const auto& entry, uint16_t key) { return entry.first < key; });
    for (auto it = first; it != longer_.end() && it->first == pair; ++it) {
      const std::string& phrase = it->second;
      // The length test comes first to keep memcmp inside the text. The key has already matched
      // two bytes, so comparison starts at the third.
      if (phrase.size() <= n - i && std::memcmp(p + i + 2, phrase.data() + 2, phrase.size() - 2) == 0) return true;
    }
  }
  return false;
}

}  // namespace qv
