/*
 * Checks that HashStore, fed record ids one at a time, keeps the hashes of completed subtrees at
 * the positions given by stored_index. It must also yield the same roots, inclusion proofs and
 * consistency proofs as a MerkleTree built from all ids at once. id_of and ids build fixed,
 * distinct ids. Each test appends them through append, then compares the store against MerkleTree
 * or against the counting formulas. Truncation is checked by taking records back and appending
 * different ids, which must give the tree of the new sequence.
 */
#include "core/anchor/hash_store.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "core/anchor/merkle.h"

namespace quillmar::anchor {
namespace {

// Bytes 0 to 7 hold i little-endian and byte 31 holds the salt, so ids differ for distinct i and
// between salts; the other bytes are filled with i ^ salt.
Digest32 id_of(uint64_t i, uint8_t salt = 0) {
  Digest32 id;
  id.fill(static_cast<uint8_t>(i ^ salt));
  for (int b = 0; b < 8; ++b) id[b] = static_cast<uint8_t>(i >> (8 * b));
  id[31] = salt;
  return id;
}

std::vector<Digest32> ids(uint64_t n, uint8_t salt = 0) {
  std::vector<Digest32> out;
  for (uint64_t i = 0; i < n; ++i) out.push_back(id_of(i, salt));
  return out;
}

TEST(HashStore, StoresHashesInTheOrderRecordsCompleteThem) {
  // (level, index) -> position: record 0 stores its leaf; record 1 its leaf and the pair [0, 2);
  // record 2 its leaf; record 3 its leaf, the pair [2, 4) and the four [0, 4); record 4 its leaf.
  const struct {
    unsigned level;
    uint64_t index;
    uint64_t at;
  } table[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {0, 2, 3}, {0, 3, 4}, {1, 1, 5},
               {2, 0, 6}, {0, 4, 7}, {0, 7, 11}, {3, 0, 14}, {0, 8, 15}};
  for (const auto& c : table) EXPECT_EQ(HashStore::stored_index(c.level, c.index), c.at) << c.level << "," << c.index;
  HashStore store;
  for (uint64_t n = 1; n <= 1000; ++n) {
    // Kept so the loop can bound how many hashes a single append adds.
    const size_t before = store.stored();
    store.append(id_of(n));
    EXPECT_EQ(store.stored(), HashStore::stored_count(n));
    // stored_count(n) is n leaves plus one hash per completed subtree above the leaves, i.e. 2n −
    // popcount(n): n = 5 gives 10 − 2 = 8, positions 0..7 in the table above, with leaf 4 at 7.
    EXPECT_EQ(store.stored(), 2 * n - std::popcount(n));
    EXPECT_LE(store.stored() - before, 1u + std::bit_width(n));  // O(log n) hashes a record
  }
}

TEST(HashStore, RootsAndProofsEqualTheWholeTreesAtEverySize) {
  const std::vector<Digest32> all = ids(70);
  const MerkleTree tree = MerkleTree::from_ids(all);
  HashStore store;
  // An empty store must already report the empty tree's root, before any append.
  EXPECT_EQ(store.root(), tree.root(0).value());
  for (uint64_t n = 1; n <= all.size(); ++n) {
    store.append(all[n - 1]);
    ASSERT_EQ(store.size(), n);
    ASSERT_EQ(store.root(), *tree.root(n)) << n;
    // Every earlier size is rechecked after each append, so roots of past sizes must stay
    // derivable from the stored hashes, not only the latest root.
    for (uint64_t size = 0; size <= n; ++size) ASSERT_EQ(*store.root(size), *tree.root(size)) << size << " of " << n;
  }
  // Proofs are compared for every index and every starting size up to 70, covering each tree shape
  // this small.
  for (uint64_t size = 1; size <= all.size(); ++size) {
    for (uint64_t index = 0; index < size; ++index) {
      ASSERT_EQ(*store.inclusion_proof(index, size), *tree.inclusion_proof(index, size)) << index << " in " << size;
    }
    for (uint64_t from = 1; from <= size; ++from) {
      ASSERT_EQ(*store.consistency_proof(from, size), *tree.consistency_proof(from, size)) << from << " to " << size;
    }
  }
  // What the tree refuses, the store refuses in the same words.
  EXPECT_EQ(store.root(71).error().message, tree.root(71).error().message);
  EXPECT_EQ(store.inclusion_proof(70, 70).error().message, tree.inclusion_proof(70, 70).error().message);
  EXPECT_EQ(store.inclusion_proof(0, 71).error().message, tree.inclusion_proof(0, 71).error().message);
  EXPECT_EQ(store.consistency_proof(0, 5).error().message, tree.consistency_proof(0, 5).error().message);
  EXPECT_EQ(store.consistency_proof(6, 5).error().message, tree.consistency_proof(6, 5).error().message);
  EXPECT_EQ(store.consistency_proof(1, 71).error().message, tree.consistency_proof(1, 71).error().message);
}

TEST(HashStore, LargeTreesAgreeAtRandomSizesAndProofsVerify) {
  const std::vector<Digest32> all = ids(100003, 7);
  const MerkleTree tree = MerkleTree::from_ids(all);
  HashStore store;
  for (const Digest32& id : all) store.append(id);
  EXPECT_EQ(store.root(), tree.root());
  // Fixed seed, so the sampled sizes repeat from run to run; size falls in [1, 100003], index
  // below size, and from in [1, size].
  std::mt19937_64 rng(11);
  for (int i = 0; i < 300; ++i) {
    const uint64_t size = 1 + rng() % all.size();
    const uint64_t index = rng() % size;
    const uint64_t from = 1 + rng() % size;
    ASSERT_EQ(*store.root(size), *tree.root(size)) << size;
    const auto path = store.inclusion_proof(index, size);
    ASSERT_EQ(*path, *tree.inclusion_proof(index, size)) << index << " in " << size;
    // Beyond matching the tree, each proof must verify against the tree's root for that size.
    EXPECT_TRUE(verify_inclusion(index, size, leaf_hash(all[index]), *path, *tree.root(size)).has_value());
    const auto proof = store.consistency_proof(from, size);
    ASSERT_EQ(*proof, *tree.consistency_proof(from, size)) << from << " to " << size;
    EXPECT_TRUE(verify_consistency(from, size, *tree.root(from), *tree.root(size), *proof).has_value());
  }
}

TEST(HashStore, TakingRecordsBackThenAppendingOthersIsTheOthersTree) {
  const std::vector<Digest32> first = ids(57, 1);
  const std::vector<Digest32> other = ids(80, 2);
  // keep covers the empty store, one and two records, both sides of 32 and all 57.
  for (uint64_t keep : {0, 1, 2, 31, 32, 33, 56, 57}) {
    HashStore store;
    for (const Digest32& id : first) store.append(id);
    store.truncate(keep);
    EXPECT_EQ(store.size(), keep);
    EXPECT_EQ(store.stored(), HashStore::stored_count(keep));
    std::vector<Digest32> expected(first.begin(), first.begin() + keep);
    // Appending starts at other[keep], so the final sequence is first[0, keep) then other[keep,
    // 80): always 80 ids, whose root must match a freshly built tree.
    for (uint64_t i = keep; i < other.size(); ++i) {
      store.append(other[i]);
      expected.push_back(other[i]);
    }
    EXPECT_EQ(store.root(), MerkleTree::from_ids(expected).root()) << keep;
    store.truncate(1000);  // more than it holds: nothing changes
    EXPECT_EQ(store.size(), other.size());
  }
}

}  // namespace
}  // namespace quillmar::anchor
