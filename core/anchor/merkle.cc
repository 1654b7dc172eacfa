/*
 * Hashes record ids into a Merkle tree, and builds and checks inclusion and consistency proofs.
 * MerkleTree stores complete subtrees level by level. range_hash reads a power-of-two range
 * straight from a level and splits any other range, so roots and proofs are recursions over it.
 * The verifiers need no tree: they walk the proof using the leaf index and tree size as bit
 * counters.
 */
#include "core/anchor/merkle.h"

#include <bit>
#include <cstring>

#include "core/crypto/digest.h"

namespace quillmar::anchor {
namespace {

// Distinct prefixes keep a leaf hash's input from ever equalling a node hash's input.
constexpr uint8_t kLeafPrefix = 0x00;
constexpr uint8_t kNodePrefix = 0x01;

// The largest power of two strictly below n, for n >= 2: where the tree of n leaves splits.
uint64_t split_point(uint64_t n) { return std::bit_floor(n - 1); }

Status refuse(std::string what) { return fail(ErrorCode::Refused, std::move(what)); }

}  // namespace

Digest32 leaf_hash(const Digest32& id) {
  uint8_t buf[1 + 32];
  buf[0] = kLeafPrefix;
  std::memcpy(buf + 1, id.data(), 32);
  return crypto::sha256(std::span<const uint8_t>(buf, sizeof buf));
}

Digest32 node_hash(const Digest32& left, const Digest32& right) {
  uint8_t buf[1 + 64];
  buf[0] = kNodePrefix;
  std::memcpy(buf + 1, left.data(), 32);
  std::memcpy(buf + 33, right.data(), 32);
  return crypto::sha256(std::span<const uint8_t>(buf, sizeof buf));
}

Digest32 empty_root() { return crypto::sha256(std::string_view()); }

std::vector<Digest32> leaf_hashes(std::span<const Digest32> ids) {
  std::vector<Digest32> out;
  out.reserve(ids.size());
  for (const Digest32& id : ids) out.push_back(leaf_hash(id));
  return out;
}

MerkleTree::MerkleTree(std::vector<Digest32> leaves) {
  if (leaves.empty()) return;
  levels_.push_back(std::move(leaves));
  while (levels_.back().size() > 1) {
    const std::vector<Digest32>& below = levels_.back();
    std::vector<Digest32> level;
    level.reserve(below.size() / 2);
    // An odd last hash at a level is not paired: with 5 leaves, level 1 holds 2 hashes and level 2
    // holds 1, and leaf 4 is reached only through range_hash's split.
    for (size_t i = 0; i + 1 < below.size(); i += 2) level.push_back(node_hash(below[i], below[i + 1]));
    levels_.push_back(std::move(level));
  }
}

Digest32 MerkleTree::range_hash(uint64_t lo, uint64_t hi) const {
  const uint64_t n = hi - lo;
  // A power-of-two range is one stored node: [4, 8) is levels_[2][1].
  if (std::has_single_bit(n)) {
    const int level = std::countr_zero(n);
    return levels_[level][lo >> level];
  }
  // The precondition carries into both halves: lo and lo + k are multiples of k, and n - k < k.
  const uint64_t k = split_point(n);
  return node_hash(range_hash(lo, lo + k), range_hash(lo + k, hi));
}

std::unexpected<Error> size_beyond_tree(uint64_t size, uint64_t tree_size) {
  return fail(ErrorCode::Refused,
              "tree size " + std::to_string(size) + " exceeds the log's " + std::to_string(tree_size) + " records");
}

std::unexpected<Error> index_not_below_size(uint64_t index, uint64_t size) {
  return fail(ErrorCode::Refused,
              "leaf index " + std::to_string(index) + " is not below the tree size " + std::to_string(size));
}

std::unexpected<Error> consistency_sizes_out_of_order(uint64_t from, uint64_t to) {
  return fail(ErrorCode::Refused, "a consistency proof needs 1 <= from <= to (from " + std::to_string(from) +
                                      ", to " + std::to_string(to) + ")");
}

Result<Digest32> MerkleTree::root(uint64_t size) const {
  if (size > this->size()) return size_beyond_tree(size, this->size());
  return size == 0 ? empty_root() : range_hash(0, size);
}

Digest32 MerkleTree::root() const { return size() == 0 ? empty_root() : range_hash(0, size()); }

// Recurses to the leaf's side of each split and adds the other side's hash on the way back, so the
// path runs from the leaf up.
void MerkleTree::path(uint64_t index, uint64_t lo, uint64_t hi, std::vector<Digest32>& out) const {
  const uint64_t n = hi - lo;
  if (n == 1) return;
  const uint64_t k = split_point(n);
  if (index < lo + k) {
    path(index, lo, lo + k, out);
    out.push_back(range_hash(lo + k, hi));
  } else {
    path(index, lo + k, hi, out);
    out.push_back(range_hash(lo, lo + k));
  }
}

Result<std::vector<Digest32>> MerkleTree::inclusion_proof(uint64_t index, uint64_t size) const {
  if (size > this->size()) return size_beyond_tree(size, this->size());
  if (index >= size) return index_not_below_size(index, size);
  std::vector<Digest32> out;
  path(index, 0, size, out);
  return out;
}

// whole stays true only while every step so far went to the left half, so at from == n the range
// is then [0, from), the old root itself.
void MerkleTree::subproof(uint64_t from, uint64_t lo, uint64_t hi, bool whole, std::vector<Digest32>& out) const {
  const uint64_t n = hi - lo;
  if (from == n) {
    // The old tree is this whole subtree: its hash is known to the checker only when it is the
    // old root itself.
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

Result<std::vector<Digest32>> MerkleTree::consistency_proof(uint64_t from, uint64_t to) const {
  if (to > size()) return size_beyond_tree(to, size());
  if (from == 0 || from > to) return consistency_sizes_out_of_order(from, to);
  std::vector<Digest32> out;
  subproof(from, 0, to, true, out);
  return out;
}

std::string proof_does_not_verify_message() { return "the proof does not lead to the root"; }

Status verify_inclusion(uint64_t index, uint64_t size, const Digest32& leaf, std::span<const Digest32> proof,
                        const Digest32& root) {
  if (index >= size) return index_not_below_size(index, size);
  // fn is the node's position and sn the last position at the current level. For index 2 of 3
  // leaves the proof is [hash of leaves 0..1]: fn = sn = 2, the hash goes on the left, and both
  // counters reach 0 together.
  uint64_t fn = index;
  uint64_t sn = size - 1;
  Digest32 r = leaf;
  for (const Digest32& p : proof) {
    if (sn == 0) return refuse("the proof has more hashes than a tree of " + std::to_string(size) + " leaves needs");
    // An odd fn has a left sibling. At fn == sn the last node climbs unchanged through levels
    // where it has no sibling, so its next sibling is on the left too, and the inner loop does
    // that climb.
    if ((fn & 1) != 0 || fn == sn) {
      r = node_hash(p, r);
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      r = node_hash(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0) return refuse("the proof has fewer hashes than a tree of " + std::to_string(size) + " leaves needs");
  if (r != root) return refuse(proof_does_not_verify_message());
  return {};
}

Status verify_consistency(uint64_t from, uint64_t to, const Digest32& old_root, const Digest32& new_root,
                          std::span<const Digest32> proof) {
  if (from == 0 || from > to) return consistency_sizes_out_of_order(from, to);
  if (from == to) {
    if (!proof.empty()) return refuse("a proof between trees of the same size has no hashes");
    if (old_root != new_root) return refuse("two trees of the same size have different roots");
    return {};
  }
  if (proof.empty()) return refuse("the proof has no hashes");
  std::vector<Digest32> path;
  path.reserve(proof.size() + 1);
  // For a power-of-two from, the old tree is one whole subtree that the proof omits, so the old
  // root starts the path.
  if (std::has_single_bit(from)) path.push_back(old_root);
  path.insert(path.end(), proof.begin(), proof.end());

  uint64_t fn = from - 1;
  uint64_t sn = to - 1;
  // Climbs past the levels where the old tree's last node is a right child, up to the level of
  // path[0].
  while ((fn & 1) != 0) {
    fn >>= 1;
    sn >>= 1;
  }
  // fr rebuilds the old root and sr the new one. For from 2 and to 3 the proof is [leaf 2] and the
  // path is [old root, leaf 2], so fr stays the old root and sr becomes node_hash(old root, leaf
  // 2).
  Digest32 fr = path[0];
  Digest32 sr = path[0];
  for (size_t i = 1; i < path.size(); ++i) {
    const Digest32& c = path[i];
    if (sn == 0) return refuse("the proof has more hashes than the two sizes need");
    if ((fn & 1) != 0 || fn == sn) {
      fr = node_hash(c, fr);
      sr = node_hash(c, sr);
      while ((fn & 1) == 0 && fn != 0) {
        fn >>= 1;
        sn >>= 1;
      }
    } else {
      // A right sibling lies beyond the old tree, so only the new root takes it.
      sr = node_hash(sr, c);
    }
    fn >>= 1;
    sn >>= 1;
  }
  if (sn != 0) return refuse("the proof has fewer hashes than the two sizes need");
  if (fr != old_root) return refuse("the proof does not lead to the old root");
  if (sr != new_root) return refuse("the proof does not lead to the new root");
  return {};
}

}  // namespace quillmar::anchor
