// Sets and maps keyed by ids, as the derived state and the replay outcome hold them: a flat hash
// table (open addressing, entries stored in one array) for every lookup, insert and erase. Replay
// looks up and inserts on every record and iterates almost never: tree containers paid a
// logarithmic walk of cache misses on every lookup, and node-based hash tables a scattered
// allocation per entry, felt again when the state is dropped.
//
// Differences from std::set and std::map, all deliberate:
// - There is no iteration in a hidden order. `sorted()` gives the entries in ascending id order
//   (sorted afresh on each call, where an answer needs order); `for_each_unordered` visits them in
//   table order, for work whose result does not depend on order. Reading never changes a container,
//   so concurrent reads of one container are safe.
// - `insert`, `emplace` and `find` return a pointer to the entry (`end()`, a null pointer, when
//   there is none).
// - Inserting may move every entry (the table grows in place): it invalidates pointers and
//   references into the container, as erasing does for the entry erased. Do not insert or erase
//   while visiting the entries or while holding a reference into the same container.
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

  // The entries and the control bytes share one allocation, entries first: a table is one block
  // to allocate and to free. Most tables of the state are small sets, one per record.
  static size_t block_entries(size_t capacity) { return capacity + (capacity + sizeof(Entry) - 1) / sizeof(Entry); }

  void rehash(size_t capacity) {
    uint8_t* old_ctrl = ctrl_;
    Entry* old_slots = slots_;
    const size_t old_capacity = capacity_;
    slots_ = std::allocator<Entry>().allocate(block_entries(capacity));
    ctrl_ = reinterpret_cast<uint8_t*>(slots_ + capacity);
    std::memset(ctrl_, kEmpty, capacity);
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
    if (old_slots != nullptr) std::allocator<Entry>().deallocate(old_slots, block_entries(old_capacity));
  }

  void release() {
    if constexpr (!std::is_trivially_destructible_v<Entry>) {
      for (size_t i = 0; i < capacity_; ++i) {
        if (ctrl_[i] >= kFull) slots_[i].~Entry();
      }
    }
    if (slots_ != nullptr) std::allocator<Entry>().deallocate(slots_, block_entries(capacity_));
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
  using iterator = const Digest32*;
  using const_iterator = iterator;

  IdSet() = default;
  IdSet(std::initializer_list<Digest32> ids) { insert(ids.begin(), ids.end()); }
  template <class It>
  IdSet(It first, It last) {
    insert(first, last);
  }

  size_t size() const { return table_.size(); }
  bool empty() const { return table_.size() == 0; }
  bool contains(const Digest32& id) const { return table_.find(id) != nullptr; }
  size_t count(const Digest32& id) const { return contains(id) ? 1 : 0; }

  std::pair<iterator, bool> insert(const Digest32& id) {
    auto [entry, inserted] = table_.find_or_make(id, [&](void* at) { new (at) Digest32(id); });
    return {entry, inserted};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  size_t erase(const Digest32& id) { return table_.erase(id) ? 1 : 0; }
  void erase(const_iterator it) { erase(Digest32(*it)); }
  void clear() { table_.clear(); }
  void reserve(size_t n) { table_.reserve(n); }

  iterator find(const Digest32& id) const { return table_.find(id); }
  iterator end() const { return nullptr; }

  // Every id in ascending order, sorted on each call.
  std::vector<Digest32> sorted() const {
    std::vector<Digest32> ids;
    ids.reserve(table_.size());
    table_.for_each([&](const Digest32& id) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end(), DigestLess());
    return ids;
  }
  // Every id, in no particular order: for work whose result does not depend on order.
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

 private:
  Table table_;
};

template <class V>
class IdMap {
 public:
  using key_type = Digest32;
  using mapped_type = V;
  using value_type = std::pair<const Digest32, V>;
  using size_type = size_t;
  using iterator = value_type*;
  using const_iterator = const value_type*;

 private:
  using Table = detail::FlatTable<value_type, detail::KeyOfEntry>;

 public:
  IdMap() = default;
  IdMap(std::initializer_list<value_type> entries) {
    for (const value_type& e : entries) insert(e);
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
    return table_.find_or_make(id, [&](void* at) {
      new (at) value_type(std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple(std::forward<Args>(args)...));
    });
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
  size_t erase(const Digest32& id) { return table_.erase(id) ? 1 : 0; }
  void erase(const_iterator it) { erase(Digest32(it->first)); }
  void clear() { table_.clear(); }
  void reserve(size_t n) { table_.reserve(n); }

  iterator find(const Digest32& id) { return table_.find(id); }
  const_iterator find(const Digest32& id) const { return table_.find(id); }
  const_iterator end() const { return nullptr; }

  // Every entry in ascending id order, sorted on each call. The pointers are valid until the map
  // next changes.
  std::vector<const value_type*> sorted() const {
    std::vector<const value_type*> entries;
    entries.reserve(table_.size());
    table_.for_each([&](const value_type& entry) { entries.push_back(&entry); });
    std::sort(entries.begin(), entries.end(),
              [](const value_type* a, const value_type* b) { return DigestLess()(a->first, b->first); });
    return entries;
  }
  // Every entry, in no particular order: for work whose result does not depend on order.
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

 private:
  Table table_;
};

}  // namespace quillmar::verify
