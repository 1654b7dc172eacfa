// The Merkle tree a log is anchored by: its leaves are the record ids in log order, subjects and
// Verdicts alike, hashed as certificate-transparency logs hash entries, so that signed tree heads,
// inclusion proofs and consistency proofs of a log can be checked by any client of that standard:
//   leaf hash  SHA-256(0x00 || id)
//   node hash  SHA-256(0x01 || left || right)
//   the root of n leaves: for n = 1 the leaf hash; otherwise, with k the largest power of two
//   below n, the node hash of the roots of the first k leaves and of the other n - k;
//   the root of no leaves: SHA-256 of the empty string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::anchor {

Digest32 leaf_hash(const Digest32& id);
Digest32 node_hash(const Digest32& left, const Digest32& right);
// The root of a tree of no leaves.
Digest32 empty_root();

// The leaf hashes of `ids`, in their order.
std::vector<Digest32> leaf_hashes(std::span<const Digest32> ids);

// A tree kept whole: every complete subtree's hash is stored (2n hashes for n leaves), so the root
// of any prefix of the leaves and any proof is a walk of O(log n) stored hashes.
class MerkleTree {
 public:
  MerkleTree() = default;
  explicit MerkleTree(std::vector<Digest32> leaf_hashes);
  static MerkleTree from_ids(std::span<const Digest32> ids) { return MerkleTree(leaf_hashes(ids)); }

  uint64_t size() const { return levels_.empty() ? 0 : levels_[0].size(); }
  const Digest32& leaf(uint64_t index) const { return levels_[0][index]; }

  // The root of the first `size` leaves; `size` must not exceed size().
  [[nodiscard]] Result<Digest32> root(uint64_t size) const;
  Digest32 root() const;

  // The audit path of leaf `index` in the tree of the first `size` leaves: the sibling hashes from
  // the leaf up, as inclusion proofs carry them. Needs index < size <= size().
  [[nodiscard]] Result<std::vector<Digest32>> inclusion_proof(uint64_t index, uint64_t size) const;
  // The hashes that prove the tree of the first `from` leaves a prefix of the tree of the first
  // `to`. Needs 1 <= from <= to <= size(); from == to gives no hashes.
  [[nodiscard]] Result<std::vector<Digest32>> consistency_proof(uint64_t from, uint64_t to) const;

 private:
  // The hash of leaves [lo, hi), lo < hi, lo a multiple of the largest power of two not above hi - lo.
  Digest32 range_hash(uint64_t lo, uint64_t hi) const;
  void path(uint64_t index, uint64_t lo, uint64_t hi, std::vector<Digest32>& out) const;
  void subproof(uint64_t from, uint64_t lo, uint64_t hi, bool whole, std::vector<Digest32>& out) const;

  // levels_[k][i]: the hash of the complete subtree of leaves [i * 2^k, (i + 1) * 2^k).
  std::vector<std::vector<Digest32>> levels_;
};

// Checks an inclusion proof: that `leaf` (a leaf hash) is leaf `index` of the tree of `size`
// leaves whose root is `root`. The error says what failed.
[[nodiscard]] Status verify_inclusion(uint64_t index, uint64_t size, const Digest32& leaf,
                                      std::span<const Digest32> proof, const Digest32& root);
// Checks a consistency proof: that the tree of `from` leaves with root `old_root` is a prefix of
// the tree of `to` leaves with root `new_root`. Needs 1 <= from <= to.
[[nodiscard]] Status verify_consistency(uint64_t from, uint64_t to, const Digest32& old_root,
                                        const Digest32& new_root, std::span<const Digest32> proof);

// The proof texts, produced here and nowhere else.
std::string proof_does_not_verify_message();
// Refusals of a tree asked for what it does not hold (MerkleTree, HashStore).
[[nodiscard]] std::unexpected<Error> size_beyond_tree(uint64_t size, uint64_t tree_size);
[[nodiscard]] std::unexpected<Error> index_not_below_size(uint64_t index, uint64_t size);
[[nodiscard]] std::unexpected<Error> consistency_sizes_out_of_order(uint64_t from, uint64_t to);

}  // namespace quillmar::anchor
