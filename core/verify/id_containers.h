// Sets and maps keyed by ids, as the derived state and the replay outcome hold them: a hash table
// for every lookup, insert and erase (one probe, whatever the size of the log), and iteration in
// ascending id order, from an ordered view built when the container is first iterated after a
// change. Replay looks up and inserts on every record and iterates almost never; tree containers
// paid a logarithmic walk of cache misses on every lookup.
//
// Differences from std::set and std::map, all deliberate:
// - `insert`, `emplace` and `find` return iterators that dereference and compare with `end()` as
//   usual; stepping one of them forward finds its place in the order first (a binary search).
// - Changing a container invalidates the iterators of its ordered view: do not insert or erase
//   while iterating (the same rule as for the standard hash containers).
// - `erase(iterator)` returns nothing, so that `it = c.erase(it)` loops do not compile.
// - Iterating a container that changed since it was last iterated sorts it: a const member
//   function that updates the cached view. Containers are not shared between threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/digest32.h"

namespace quillmar::verify {

// Hashes an id with a key chosen once per process. Some keys are chosen by authors (an
// approval names any digest it likes), so a fixed hash could be fed colliding keys; no result
// depends on the hash.
namespace detail {
uint64_t random_hash_key();
inline uint64_t id_hash_key() {
  static const uint64_t key = random_hash_key();
  return key;
}
}  // namespace detail

struct IdHash {
  size_t operator()(const Digest32& id) const noexcept {
    uint64_t w[4];
    std::memcpy(w, id.data(), sizeof w);
    uint64_t h = detail::id_hash_key();
    for (uint64_t word : w) {
      h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
      h ^= h >> 32;
    }
    return static_cast<size_t>(h);
  }
};

// Equality of ids without a call.
struct IdEqual {
  bool operator()(const Digest32& a, const Digest32& b) const noexcept {
    uint64_t x[4], y[4];
    std::memcpy(x, a.data(), sizeof x);
    std::memcpy(y, b.data(), sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
  }
};

namespace detail {

inline constexpr size_t kUnplaced = static_cast<size_t>(-1);

// An iterator over an ordered view of pointers to elements, or at one element whose place in
// the view is not yet known (as `find` and `insert` give it).
template <class Owner, class Element>
class OrderedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = std::remove_const_t<Element>;
  using difference_type = std::ptrdiff_t;
  using pointer = Element*;
  using reference = Element&;

  OrderedIterator() = default;
  OrderedIterator(const Owner* owner, size_t at, Element* element) : owner_(owner), at_(at), element_(element) {}
  // A mutable iterator converts to a const one.
  template <class Other>
    requires(std::is_const_v<Element> && !std::is_same_v<Other, Element> &&
             std::is_same_v<std::remove_const_t<Element>, Other>)
  OrderedIterator(const OrderedIterator<Owner, Other>& o) : owner_(o.owner_), at_(o.at_), element_(o.element_) {}

  reference operator*() const { return *element_; }
  pointer operator->() const { return element_; }
  OrderedIterator& operator++() {
    const auto& order = owner_->ordered();
    if (at_ == kUnplaced) at_ = owner_->place_of(*element_);
    ++at_;
    element_ = at_ < order.size() ? const_cast<Element*>(order[at_]) : nullptr;
    return *this;
  }
  OrderedIterator operator++(int) {
    OrderedIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const OrderedIterator& a, const OrderedIterator& b) { return a.element_ == b.element_; }

 private:
  template <class, class>
  friend class OrderedIterator;
  const Owner* owner_ = nullptr;
  size_t at_ = kUnplaced;
  Element* element_ = nullptr;  // null at the end
};

}  // namespace detail

class IdSet {
  using Table = std::unordered_set<Digest32, IdHash, IdEqual>;

 public:
  using key_type = Digest32;
  using value_type = Digest32;
  using size_type = size_t;
  using const_iterator = detail::OrderedIterator<IdSet, const Digest32>;
  using iterator = const_iterator;

  IdSet() = default;
  IdSet(std::initializer_list<Digest32> ids) : table_(ids.begin(), ids.end()) {}
  template <class It>
  IdSet(It first, It last) : table_(first, last) {}
  // The ordered view points into the table it was built from: a copy builds its own.
  IdSet(const IdSet& o) : table_(o.table_) {}
  IdSet& operator=(const IdSet& o) {
    if (this != &o) {
      table_ = o.table_;
      invalidate();
    }
    return *this;
  }
  IdSet(IdSet&& o) noexcept : table_(std::move(o.table_)) { o.invalidate(); }
  IdSet& operator=(IdSet&& o) noexcept {
    table_ = std::move(o.table_);
    invalidate();
    o.invalidate();
    return *this;
  }

  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  bool contains(const Digest32& id) const { return table_.contains(id); }
  size_t count(const Digest32& id) const { return table_.count(id); }

  std::pair<iterator, bool> insert(const Digest32& id) {
    auto [it, inserted] = table_.insert(id);
    if (inserted) invalidate();
    return {iterator(this, detail::kUnplaced, &*it), inserted};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  size_t erase(const Digest32& id) {
    const size_t erased = table_.erase(id);
    if (erased != 0) invalidate();
    return erased;
  }
  void erase(const_iterator it) { erase(*it); }
  void clear() {
    table_.clear();
    invalidate();
  }

  iterator find(const Digest32& id) const {
    auto it = table_.find(id);
    return it == table_.end() ? end() : iterator(this, detail::kUnplaced, &*it);
  }
  iterator begin() const {
    const auto& order = ordered();
    return order.empty() ? end() : iterator(this, 0, order.front());
  }
  iterator end() const { return iterator(this, detail::kUnplaced, nullptr); }

  // Every element, in no particular order: for work whose result does not depend on order.
  template <class Fn>
  void for_each_unordered(Fn&& fn) const {
    for (const Digest32& id : table_) fn(id);
  }

  friend bool operator==(const IdSet& a, const IdSet& b) {
    if (a.size() != b.size()) return false;
    for (const Digest32& id : a.table_) {
      if (!b.contains(id)) return false;
    }
    return true;
  }

  // The ordered view, built if the set changed since it was last built.
  const std::vector<const Digest32*>& ordered() const {
    if (!ordered_valid_) {
      order_.clear();
      order_.reserve(table_.size());
      for (const Digest32& id : table_) order_.push_back(&id);
      std::sort(order_.begin(), order_.end(), [](const Digest32* a, const Digest32* b) { return DigestLess()(*a, *b); });
      ordered_valid_ = true;
    }
    return order_;
  }
  size_t place_of(const Digest32& id) const {
    const auto& order = ordered();
    return std::lower_bound(order.begin(), order.end(), &id,
                            [](const Digest32* a, const Digest32* b) { return DigestLess()(*a, *b); }) -
           order.begin();
  }

 private:
  void invalidate() { ordered_valid_ = false; }

  Table table_;
  mutable std::vector<const Digest32*> order_;
  mutable bool ordered_valid_ = false;
};

template <class V>
class IdMap {
  using Table = std::unordered_map<Digest32, V, IdHash, IdEqual>;

 public:
  using key_type = Digest32;
  using mapped_type = V;
  using value_type = std::pair<const Digest32, V>;
  using size_type = size_t;
  using iterator = detail::OrderedIterator<IdMap, value_type>;
  using const_iterator = detail::OrderedIterator<IdMap, const value_type>;

  IdMap() = default;
  IdMap(std::initializer_list<value_type> entries) : table_(entries.begin(), entries.end()) {}
  IdMap(const IdMap& o) : table_(o.table_) {}
  IdMap& operator=(const IdMap& o) {
    if (this != &o) {
      table_ = o.table_;
      invalidate();
    }
    return *this;
  }
  IdMap(IdMap&& o) noexcept : table_(std::move(o.table_)) { o.invalidate(); }
  IdMap& operator=(IdMap&& o) noexcept {
    table_ = std::move(o.table_);
    invalidate();
    o.invalidate();
    return *this;
  }

  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  bool contains(const Digest32& id) const { return table_.contains(id); }
  size_t count(const Digest32& id) const { return table_.count(id); }

  V& operator[](const Digest32& id) {
    auto [it, inserted] = table_.try_emplace(id);
    if (inserted) invalidate();
    return it->second;
  }
  V& at(const Digest32& id) { return table_.at(id); }
  const V& at(const Digest32& id) const { return table_.at(id); }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(const Digest32& id, Args&&... args) {
    auto [it, inserted] = table_.try_emplace(id, std::forward<Args>(args)...);
    if (inserted) invalidate();
    return {iterator(this, detail::kUnplaced, &*it), inserted};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto [it, inserted] = table_.emplace(std::forward<Args>(args)...);
    if (inserted) invalidate();
    return {iterator(this, detail::kUnplaced, &*it), inserted};
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry); }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const Digest32& id, M&& value) {
    auto [it, inserted] = table_.insert_or_assign(id, std::forward<M>(value));
    if (inserted) invalidate();
    return {iterator(this, detail::kUnplaced, &*it), inserted};
  }
  size_t erase(const Digest32& id) {
    const size_t erased = table_.erase(id);
    if (erased != 0) invalidate();
    return erased;
  }
  void erase(const_iterator it) { erase(Digest32(it->first)); }
  void clear() {
    table_.clear();
    invalidate();
  }

  iterator find(const Digest32& id) {
    auto it = table_.find(id);
    return it == table_.end() ? end() : iterator(this, detail::kUnplaced, &*it);
  }
  const_iterator find(const Digest32& id) const {
    auto it = table_.find(id);
    return it == table_.end() ? end() : const_iterator(this, detail::kUnplaced, &*it);
  }
  iterator begin() {
    const auto& order = ordered();
    return order.empty() ? end() : iterator(this, 0, const_cast<value_type*>(order.front()));
  }
  iterator end() { return iterator(this, detail::kUnplaced, nullptr); }
  const_iterator begin() const {
    const auto& order = ordered();
    return order.empty() ? end() : const_iterator(this, 0, order.front());
  }
  const_iterator end() const { return const_iterator(this, detail::kUnplaced, nullptr); }

  template <class Fn>
  void for_each_unordered(Fn&& fn) const {
    for (const value_type& entry : table_) fn(entry);
  }

  friend bool operator==(const IdMap& a, const IdMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [id, value] : a.table_) {
      auto it = b.table_.find(id);
      if (it == b.table_.end() || !(it->second == value)) return false;
    }
    return true;
  }

  const std::vector<const value_type*>& ordered() const {
    if (!ordered_valid_) {
      order_.clear();
      order_.reserve(table_.size());
      for (const value_type& entry : table_) order_.push_back(&entry);
      std::sort(order_.begin(), order_.end(),
                [](const value_type* a, const value_type* b) { return DigestLess()(a->first, b->first); });
      ordered_valid_ = true;
    }
    return order_;
  }
  size_t place_of(const value_type& entry) const {
    const auto& order = ordered();
    return std::lower_bound(order.begin(), order.end(), &entry,
                            [](const value_type* a, const value_type* b) { return DigestLess()(a->first, b->first); }) -
           order.begin();
  }

 private:
  void invalidate() { ordered_valid_ = false; }

  Table table_;
  mutable std::vector<const value_type*> order_;
  mutable bool ordered_valid_ = false;
};

}  // namespace quillmar::verify
