// Sets and maps keyed by ids, as the derived state and the replay outcome hold them: a flat hash
// table (open addressing, entries stored in one array) for every lookup, insert and erase, and
// iteration in ascending id order, from an ordered view built when the container is first iterated
// after a change. Replay looks up and inserts on every record and iterates almost never: tree
// containers paid a logarithmic walk of cache misses on every lookup, and node-based hash tables a
// scattered allocation per entry, felt again when the state is dropped.
//
// Differences from std::set and std::map, all deliberate:
// - `insert`, `emplace` and `find` return iterators that dereference and compare with `end()` as
//   usual; stepping one of them forward finds its place in the order first (a binary search).
// - Inserting may move every entry (the table grows in place): it invalidates iterators, pointers
//   and references into the container, as erasing does for the entry erased. Do not insert or
//   erase while iterating or while holding a reference into the same container.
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
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/id_hash.h"

namespace quillmar::verify {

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

namespace detail {

// Open addressing with linear probing. A control byte per slot says empty, erased, or full with
// seven bits of the hash, so that most probes never read an entry.
template <class Entry, class KeyOf>
class FlatTable {
 public:
  FlatTable() = default;
  ~FlatTable() { release(); }
  FlatTable(const FlatTable& o) {
    reserve(o.size_);
    o.for_each([&](const Entry& e) { insert_new(IdHash()(KeyOf()(e)), e); });
  }
  FlatTable& operator=(const FlatTable& o) {
    if (this != &o) {
      FlatTable copy(o);
      swap(copy);
    }
    return *this;
  }
  FlatTable(FlatTable&& o) noexcept { swap(o); }
  FlatTable& operator=(FlatTable&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }

  size_t size() const { return size_; }

  Entry* find(const Digest32& key) const {
    if (size_ == 0) return nullptr;
    const uint64_t hash = IdHash()(key);
    const uint8_t tag = tag_of(hash);
    for (size_t i = hash & mask(); ctrl_[i] != kEmpty; i = (i + 1) & mask()) {
      if (ctrl_[i] == tag && IdEqual()(KeyOf()(slots_[i]), key)) return &slots_[i];
    }
    return nullptr;
  }

  // The entry of `key`, made by `make(storage)` when there is none; true when it was made.
  template <class Make>
  std::pair<Entry*, bool> find_or_make(const Digest32& key, Make&& make) {
    if (Entry* e = find(key)) return {e, false};
    const uint64_t hash = IdHash()(key);
    if (4 * (size_ + erased_ + 1) > 3 * capacity_) grow();
    const size_t i = free_slot(hash);
    make(static_cast<void*>(&slots_[i]));
    if (ctrl_[i] == kErased) --erased_;
    ctrl_[i] = tag_of(hash);
    ++size_;
    return {&slots_[i], true};
  }

  bool erase(const Digest32& key) {
    Entry* e = find(key);
    if (e == nullptr) return false;
    const size_t i = static_cast<size_t>(e - slots_);
    e->~Entry();
    // A slot followed by an empty one ends every probe that reaches it: it can be empty again.
    if (ctrl_[(i + 1) & mask()] == kEmpty) {
      ctrl_[i] = kEmpty;
    } else {
      ctrl_[i] = kErased;
      ++erased_;
    }
    --size_;
    return true;
  }

  void clear() {
    release();
  }

  template <class Fn>
  void for_each(Fn&& fn) const {
    for (size_t i = 0; i < capacity_; ++i) {
      if (ctrl_[i] >= kFull) fn(static_cast<const Entry&>(slots_[i]));
    }
  }

  void reserve(size_t entries) {
    size_t capacity = kSmallest;
    while (3 * capacity < 4 * entries) capacity *= 2;
    if (capacity > capacity_) rehash(capacity);
  }

 private:
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kErased = 1;
  static constexpr uint8_t kFull = 0x80;
  static constexpr size_t kSmallest = 4;
  static uint8_t tag_of(uint64_t hash) { return static_cast<uint8_t>(kFull | (hash >> 57)); }
  size_t mask() const { return capacity_ - 1; }

  size_t free_slot(uint64_t hash) const {
    size_t i = hash & mask();
    while (ctrl_[i] >= kFull) i = (i + 1) & mask();
    return i;
  }

  void insert_new(uint64_t hash, const Entry& e) {
    const size_t i = free_slot(hash);
    new (&slots_[i]) Entry(e);
    ctrl_[i] = tag_of(hash);
    ++size_;
  }

  // Twice the room, or the same room without the erased slots when those fill it. Most sets of
  // the state are small (the records that Use one record), so the first table holds three.
  void grow() { rehash(size_ + 1 > capacity_ / 2 ? std::max<size_t>(kSmallest, 2 * capacity_) : capacity_); }

  void rehash(size_t capacity) {
    uint8_t* old_ctrl = ctrl_;
    Entry* old_slots = slots_;
    const size_t old_capacity = capacity_;
    ctrl_ = new uint8_t[capacity]();
    slots_ = std::allocator<Entry>().allocate(capacity);
    capacity_ = capacity;
    erased_ = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old_ctrl[i] < kFull) continue;
      const uint64_t hash = IdHash()(KeyOf()(old_slots[i]));
      const size_t j = free_slot(hash);
      new (&slots_[j]) Entry(std::move(old_slots[i]));
      ctrl_[j] = tag_of(hash);
      old_slots[i].~Entry();
    }
    if (old_slots != nullptr) std::allocator<Entry>().deallocate(old_slots, old_capacity);
    delete[] old_ctrl;
  }

  void release() {
    if constexpr (!std::is_trivially_destructible_v<Entry>) {
      for (size_t i = 0; i < capacity_; ++i) {
        if (ctrl_[i] >= kFull) slots_[i].~Entry();
      }
    }
    if (slots_ != nullptr) std::allocator<Entry>().deallocate(slots_, capacity_);
    delete[] ctrl_;
    ctrl_ = nullptr;
    slots_ = nullptr;
    capacity_ = size_ = erased_ = 0;
  }

  void swap(FlatTable& o) noexcept {
    std::swap(ctrl_, o.ctrl_);
    std::swap(slots_, o.slots_);
    std::swap(capacity_, o.capacity_);
    std::swap(size_, o.size_);
    std::swap(erased_, o.erased_);
  }

  uint8_t* ctrl_ = nullptr;
  Entry* slots_ = nullptr;
  size_t capacity_ = 0;  // zero or a power of two
  size_t size_ = 0;
  size_t erased_ = 0;
};

struct KeyOfId {
  const Digest32& operator()(const Digest32& id) const { return id; }
};
struct KeyOfEntry {
  template <class Entry>
  const Digest32& operator()(const Entry& e) const {
    return e.first;
  }
};

}  // namespace detail

class IdSet {
  using Table = detail::FlatTable<Digest32, detail::KeyOfId>;

 public:
  using key_type = Digest32;
  using value_type = Digest32;
  using size_type = size_t;
  using const_iterator = detail::OrderedIterator<IdSet, const Digest32>;
  using iterator = const_iterator;

  IdSet() = default;
  IdSet(std::initializer_list<Digest32> ids) { insert(ids.begin(), ids.end()); }
  template <class It>
  IdSet(It first, It last) {
    insert(first, last);
  }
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
  bool empty() const { return table_.size() == 0; }
  bool contains(const Digest32& id) const { return table_.find(id) != nullptr; }
  size_t count(const Digest32& id) const { return contains(id) ? 1 : 0; }

  std::pair<iterator, bool> insert(const Digest32& id) {
    auto [entry, inserted] = table_.find_or_make(id, [&](void* at) { new (at) Digest32(id); });
    if (inserted) invalidate();
    return {iterator(this, detail::kUnplaced, entry), inserted};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  size_t erase(const Digest32& id) {
    if (!table_.erase(id)) return 0;
    invalidate();
    return 1;
  }
  void erase(const_iterator it) { erase(Digest32(*it)); }
  void clear() {
    table_.clear();
    invalidate();
  }
  void reserve(size_t n) { table_.reserve(n); }

  iterator find(const Digest32& id) const {
    const Digest32* entry = table_.find(id);
    return entry == nullptr ? end() : iterator(this, detail::kUnplaced, entry);
  }
  iterator begin() const {
    const auto& order = ordered();
    return order.empty() ? end() : iterator(this, 0, order.front());
  }
  iterator end() const { return iterator(this, detail::kUnplaced, nullptr); }

  // Every element, in no particular order: for work whose result does not depend on order.
  template <class Fn>
  void for_each_unordered(Fn&& fn) const {
    table_.for_each(fn);
  }

  friend bool operator==(const IdSet& a, const IdSet& b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    a.table_.for_each([&](const Digest32& id) { same = same && b.contains(id); });
    return same;
  }

  // The ordered view, built if the set changed since it was last built.
  const std::vector<const Digest32*>& ordered() const {
    if (!ordered_valid_) {
      order_.clear();
      order_.reserve(table_.size());
      table_.for_each([&](const Digest32& id) { order_.push_back(&id); });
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
 public:
  using key_type = Digest32;
  using mapped_type = V;
  using value_type = std::pair<const Digest32, V>;
  using size_type = size_t;
  using iterator = detail::OrderedIterator<IdMap, value_type>;
  using const_iterator = detail::OrderedIterator<IdMap, const value_type>;

 private:
  using Table = detail::FlatTable<value_type, detail::KeyOfEntry>;

 public:
  IdMap() = default;
  IdMap(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) insert(e);
  }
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
  bool empty() const { return table_.size() == 0; }
  bool contains(const Digest32& id) const { return table_.find(id) != nullptr; }
  size_t count(const Digest32& id) const { return contains(id) ? 1 : 0; }

  V& operator[](const Digest32& id) { return try_emplace(id).first->second; }
  V& at(const Digest32& id) { return const_cast<V&>(std::as_const(*this).at(id)); }
  const V& at(const Digest32& id) const {
    const value_type* entry = table_.find(id);
    if (entry == nullptr) throw std::out_of_range("IdMap::at");
    return entry->second;
  }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(const Digest32& id, Args&&... args) {
    auto [entry, inserted] = table_.find_or_make(id, [&](void* at) {
      new (at) value_type(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(std::forward<Args>(args)...));
    });
    if (inserted) invalidate();
    return {iterator(this, detail::kUnplaced, entry), inserted};
  }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& id, M&& value) {
    return try_emplace(id, std::forward<M>(value));
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const Digest32& id, M&& value) {
    auto result = try_emplace(id, std::forward<M>(value));
    if (!result.second) result.first->second = std::forward<M>(value);
    return result;
  }
  size_t erase(const Digest32& id) {
    if (!table_.erase(id)) return 0;
    invalidate();
    return 1;
  }
  void erase(const_iterator it) { erase(Digest32(it->first)); }
  void clear() {
    table_.clear();
    invalidate();
  }
  void reserve(size_t n) { table_.reserve(n); }

  iterator find(const Digest32& id) {
    value_type* entry = table_.find(id);
    return entry == nullptr ? end() : iterator(this, detail::kUnplaced, entry);
  }
  const_iterator find(const Digest32& id) const {
    const value_type* entry = table_.find(id);
    return entry == nullptr ? end() : const_iterator(this, detail::kUnplaced, entry);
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
    table_.for_each(fn);
  }

  friend bool operator==(const IdMap& a, const IdMap& b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    a.table_.for_each([&](const value_type& entry) {
      const value_type* other = b.table_.find(entry.first);
      same = same && other != nullptr && other->second == entry.second;
    });
    return same;
  }

  const std::vector<const value_type*>& ordered() const {
    if (!ordered_valid_) {
      order_.clear();
      order_.reserve(table_.size());
      table_.for_each([&](const value_type& entry) { order_.push_back(&entry); });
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
