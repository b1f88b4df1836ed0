#pragma once

// A string-keyed map that keeps insertion order: lookups by name, iteration
// in the order names first arrived. Replacing a key keeps its first position.
// Model blocks, scopes, entities and fields are all shown in this order.

#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <vector>

namespace quayside::util {

template <typename V>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  bool contains(std::string_view key) const { return position(key) != kAbsent; }
  const V* find(std::string_view key) const {
    const size_t found = position(key);
    return found == kAbsent ? nullptr : &entries_[found].second;
  }
  V* find(std::string_view key) {
    const size_t found = position(key);
    return found == kAbsent ? nullptr : &entries_[found].second;
  }
  const V& at(std::string_view key) const {
    const size_t found = position(key);
    // vector::at reports the missing key as out of range.
    return entries_.at(found == kAbsent ? entries_.size() : found).second;
  }

  // Inserts or replaces, keeping the first position of the key.
  void insert_or_assign(std::string key, V value) {
    if (const size_t found = position(key); found != kAbsent) {
      entries_[found].second = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    index_last();
  }
  void insert(std::string key, V value) { insert_or_assign(std::move(key), std::move(value)); }
  // For a key the caller has just found absent: appends without searching
  // again.
  void insert_absent(std::string key, V value) {
    entries_.emplace_back(std::move(key), std::move(value));
    index_last();
  }
  void reserve(size_t count) { entries_.reserve(count); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }

  bool operator==(const InsertionOrderedMap& other) const { return entries_ == other.entries_; }

 private:
  // Most maps hold a block's few fields: comparing names one by one beats
  // hashing until a map grows this large. Larger maps add an open-addressing
  // table of positions, which neither copies keys nor allocates per entry.
  static constexpr size_t kIndexFrom = 12;
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  static size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  size_t position(std::string_view key) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        // Names of one block often share their length and first letters:
        // the last letter tells most of them apart without a full compare.
        const std::string& name = entries_[i].first;
        if (name.size() == key.size() && (key.empty() || name.back() == key.back()) && name == key) return i;
      }
      return kAbsent;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
      const size_t stored = slots_[slot];
      if (stored == 0) return kAbsent;
      if (entries_[stored - 1].first == key) return stored - 1;
    }
  }

  void index_last() {
    if (entries_.size() < kIndexFrom) return;
    if (slots_.size() < 2 * entries_.size()) {
      size_t capacity = 32;
      while (capacity < 4 * entries_.size()) capacity *= 2;
      slots_.assign(capacity, 0);
      for (size_t i = 0; i < entries_.size(); ++i) index_entry(i);
    } else {
      index_entry(entries_.size() - 1);
    }
  }

  void index_entry(size_t pos) {
    const size_t mask = slots_.size() - 1;
    size_t slot = hash(entries_[pos].first) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = pos + 1;
  }

  std::vector<Entry> entries_;
  // Empty while the map is small; then a power-of-two table at most half
  // full, each slot 0 or an entry's position plus one.
  std::vector<size_t> slots_;
};

}  // namespace quayside::util
