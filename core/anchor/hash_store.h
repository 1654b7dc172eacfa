// The Merkle tree of a growing log, kept as its records arrive: every complete subtree's hash is
// stored once, in the order the records complete them, so appending a record stores its leaf hash
// and the hash of each subtree it completes (two hashes a record on average, at most 1 + log2 n),
// and the root of any size and every proof are built from O(log n) stored hashes.
//
// Layout (the stored-hash order of transparency logs' tile storage): the hashes of record r are
// stored right after those of records 0..r-1, leaf first, then the subtrees it completes from the
// smallest up. Records 0..n-1 hold 2n - popcount(n) hashes, so the first n records' hashes are a
// prefix of the store and taking records back is a truncation.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::anchor {

class HashStore {
 public:
  uint64_t size() const { return size_; }

  // Appends the record `id` as the next leaf.
  void append(const Digest32& id);
  // Keeps the first `size` records (a no-op when there are not more).
  void truncate(uint64_t size);

  Digest32 root() const;
  // The root of the first `size` records; `size` must not exceed size().
  [[nodiscard]] Result<Digest32> root(uint64_t size) const;
  // As MerkleTree's (merkle.h): the audit path of leaf `index` in the tree of the first `size`
  // records, and the proof that the tree of the first `from` is a prefix of that of the first `to`.
  [[nodiscard]] Result<std::vector<Digest32>> inclusion_proof(uint64_t index, uint64_t size) const;
  [[nodiscard]] Result<std::vector<Digest32>> consistency_proof(uint64_t from, uint64_t to) const;

  // Where the hash of the complete subtree of leaves [index * 2^level, (index + 1) * 2^level) is
  // stored, and how many hashes the first `size` records store.
  static uint64_t stored_index(unsigned level, uint64_t index);
  static uint64_t stored_count(uint64_t size);
  // How many hashes are stored.
  size_t stored() const { return hashes_.size(); }

 private:
  const Digest32& subtree(unsigned level, uint64_t index) const { return hashes_[stored_index(level, index)]; }
  // The hash of leaves [lo, hi), lo < hi, lo a multiple of the largest power of two not above hi - lo.
  Digest32 range_hash(uint64_t lo, uint64_t hi) const;
  void path(uint64_t index, uint64_t lo, uint64_t hi, std::vector<Digest32>& out) const;
  void subproof(uint64_t from, uint64_t lo, uint64_t hi, bool whole, std::vector<Digest32>& out) const;

  std::vector<Digest32> hashes_;
  uint64_t size_ = 0;
};

}  // namespace quillmar::anchor
