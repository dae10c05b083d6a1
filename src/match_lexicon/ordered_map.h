#pragma once
// A text-keyed map that keeps insertion order, as the lexicon's tie-breaks need: a vector of
// entries plus a hash index. Re-assigning a key keeps its original position.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::match_lexicon {

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;

  void insert_or_assign(std::string_view key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), std::move(value));
  }

  // Stores only when the key is free; true when stored.
  bool insert_if_absent(std::string_view key, V value) {
    if (contains(key)) return false;
    insert_or_assign(key, std::move(value));
    return true;
  }

  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<value_type> entries_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

}  // namespace qv::match_lexicon
