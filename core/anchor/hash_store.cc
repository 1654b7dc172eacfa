#include "core/anchor/hash_store.h"

#include <bit>

#include "core/anchor/merkle.h"

namespace quillmar::anchor {

uint64_t HashStore::stored_count(uint64_t size) { return 2 * size - static_cast<uint64_t>(std::popcount(size)); }

uint64_t HashStore::stored_index(unsigned level, uint64_t index) {
  // The subtree is completed by its last leaf, record r; it is the level-th hash r stores.
  const uint64_t r = ((index + 1) << level) - 1;
  return stored_count(r) + level;
}

void HashStore::append(const Digest32& id) {
  const uint64_t r = size_;
  Digest32 h = leaf_hash(id);
  hashes_.push_back(h);
  // Record r completes one subtree a level for each trailing one bit of r: the left sibling of
  // each is complete already.
  unsigned level = 0;
  for (uint64_t n = r; (n & 1) != 0; n >>= 1, ++level) {
    // h is the subtree (level, n); its left sibling (level, n - 1) is stored already.
    h = node_hash(subtree(level, n - 1), h);
    hashes_.push_back(h);
  }
  size_ = r + 1;
}

void HashStore::truncate(uint64_t size) {
  if (size >= size_) return;
  hashes_.resize(stored_count(size));
  size_ = size;
}

Digest32 HashStore::range_hash(uint64_t lo, uint64_t hi) const {
  // Complete subtrees from the left, the largest first, folded from the right.
  Digest32 acc{};
  bool have = false;
  uint64_t blocks[64];
  unsigned levels[64];
  size_t count = 0;
  for (uint64_t at = lo; at < hi;) {
    const unsigned level = static_cast<unsigned>(std::bit_width(hi - at) - 1);
    blocks[count] = at >> level;
    levels[count] = level;
    ++count;
    at += uint64_t{1} << level;
  }
  for (size_t i = count; i-- > 0;) {
    const Digest32& h = subtree(levels[i], blocks[i]);
    acc = have ? node_hash(h, acc) : h;
    have = true;
  }
  return acc;
}

Digest32 HashStore::root() const { return size_ == 0 ? empty_root() : range_hash(0, size_); }

Result<Digest32> HashStore::root(uint64_t size) const {
  if (size > size_) return size_beyond_tree(size, size_);
  return size == 0 ? empty_root() : range_hash(0, size);
}

namespace {
// Where the tree of n >= 2 leaves splits: the largest power of two below n.
uint64_t split_point(uint64_t n) { return std::bit_floor(n - 1); }
}  // namespace

void HashStore::path(uint64_t index, uint64_t lo, uint64_t hi, std::vector<Digest32>& out) const {
  if (hi - lo == 1) return;
  const uint64_t k = split_point(hi - lo);
  if (index < lo + k) {
    path(index, lo, lo + k, out);
    out.push_back(range_hash(lo + k, hi));
  } else {
    path(index, lo + k, hi, out);
    out.push_back(range_hash(lo, lo + k));
  }
}

Result<std::vector<Digest32>> HashStore::inclusion_proof(uint64_t index, uint64_t size) const {
  if (size > size_) return size_beyond_tree(size, size_);
  if (index >= size) return index_not_below_size(index, size);
  std::vector<Digest32> out;
  path(index, 0, size, out);
  return out;
}

void HashStore::subproof(uint64_t from, uint64_t lo, uint64_t hi, bool whole, std::vector<Digest32>& out) const {
  const uint64_t n = hi - lo;
  if (from == n) {
    // The old tree is this whole subtree: the checker knows its hash only when it is the old root.
    if (!whole) out.push_back(range_hash(lo, hi));
    return;
  }
  const uint64_t k = split_point(n);
  if (from <= k) {
    subproof(from, lo, lo + k, whole, out);
    out.push_back(range_hash(lo + k, hi));
  } else {
    subproof(from - k, lo + k, hi, false, out);
    out.push_back(range_hash(lo, lo + k));
  }
}

Result<std::vector<Digest32>> HashStore::consistency_proof(uint64_t from, uint64_t to) const {
  if (to > size_) return size_beyond_tree(to, size_);
  if (from == 0 || from > to) return consistency_sizes_out_of_order(from, to);
  std::vector<Digest32> out;
  subproof(from, 0, to, true, out);
  return out;
}

}  // namespace quillmar::anchor
