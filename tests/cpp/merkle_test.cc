#include "core/anchor/merkle.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "core/anchor/note.h"
#include "core/crypto/digest.h"

namespace quillmar::anchor {
namespace {

Digest32 id_of(uint64_t i) {
  Digest32 id;
  id.fill(static_cast<uint8_t>(i));
  id[0] = static_cast<uint8_t>(i >> 8);
  return id;
}

std::vector<Digest32> ids(uint64_t n) {
  std::vector<Digest32> out;
  for (uint64_t i = 0; i < n; ++i) out.push_back(id_of(i));
  return out;
}

// The tree hash as the standard defines it, recursively and from the bytes, sharing nothing with
// the kept tree.
Digest32 reference_root(std::span<const Digest32> leaves) {
  if (leaves.empty()) return crypto::sha256(std::string_view());
  if (leaves.size() == 1) {
    std::string bytes(1, '\0');
    bytes.append(reinterpret_cast<const char*>(leaves[0].data()), 32);
    return crypto::sha256(bytes);
  }
  const size_t k = std::bit_floor(leaves.size() - 1);
  const Digest32 l = reference_root(leaves.first(k));
  const Digest32 r = reference_root(leaves.subspan(k));
  std::string bytes(1, '\1');
  bytes.append(reinterpret_cast<const char*>(l.data()), 32);
  bytes.append(reinterpret_cast<const char*>(r.data()), 32);
  return crypto::sha256(bytes);
}

TEST(Merkle, RootsAgreeWithTheRecursiveDefinitionForEveryPrefix) {
  const std::vector<Digest32> all = ids(70);
  const MerkleTree tree = MerkleTree::from_ids(all);
  EXPECT_EQ(tree.size(), 70u);
  for (uint64_t n = 0; n <= 70; ++n) {
    const auto root = tree.root(n);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, reference_root(std::span(all).first(n))) << n;
  }
  EXPECT_EQ(tree.root(), reference_root(all));
  EXPECT_FALSE(tree.root(71).has_value());
  EXPECT_EQ(crypto::to_lower_hex(MerkleTree().root()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Merkle, RootMatchesTheGoChecksumDatabasesTlog) {
  // Computed by golang.org/x/mod/sumdb/tlog (TreeHash over RecordHash of each id) for five ids,
  // id i being 32 bytes of the value i.
  std::vector<Digest32> five;
  for (uint8_t i = 0; i < 5; ++i) {
    Digest32 id;
    id.fill(i);
    five.push_back(id);
  }
  EXPECT_EQ(base64_encode(MerkleTree::from_ids(five).root()), "heIMrB8C/ae82y/D+QhWjFcBjHeBXx+jYaytE5lPCL8=");
}

TEST(Merkle, EveryInclusionProofVerifiesAndNoAlteredOneDoes) {
  const MerkleTree tree = MerkleTree::from_ids(ids(40));
  for (uint64_t size = 1; size <= 40; ++size) {
    const Digest32 root = *tree.root(size);
    for (uint64_t index = 0; index < size; ++index) {
      const auto proof = tree.inclusion_proof(index, size);
      ASSERT_TRUE(proof.has_value());
      EXPECT_LE(proof->size(), 6u);
      const Digest32& leaf = tree.leaf(index);
      ASSERT_TRUE(verify_inclusion(index, size, leaf, *proof, root).has_value()) << index << " of " << size;
      // Another leaf or another position is refused. (A size with the same shape of path takes
      // the same proof: the size decides only the shape.)
      EXPECT_FALSE(verify_inclusion(index, size, tree.leaf((index + 1) % 40), *proof, root).has_value());
      if (size > 1) {
        EXPECT_FALSE(verify_inclusion((index + 1) % size, size, leaf, *proof, root).has_value());
      }
      for (size_t h = 0; h < proof->size(); ++h) {
        std::vector<Digest32> altered = *proof;
        altered[h][7] ^= 1;
        EXPECT_FALSE(verify_inclusion(index, size, leaf, altered, root).has_value());
      }
      std::vector<Digest32> longer = *proof;
      longer.push_back(root);
      EXPECT_FALSE(verify_inclusion(index, size, leaf, longer, root).has_value());
      if (!proof->empty()) {
        std::vector<Digest32> shorter(proof->begin(), proof->end() - 1);
        EXPECT_FALSE(verify_inclusion(index, size, leaf, shorter, root).has_value());
      }
    }
  }
}

TEST(Merkle, EveryConsistencyProofVerifiesAndNoAlteredOneDoes) {
  const MerkleTree tree = MerkleTree::from_ids(ids(40));
  const MerkleTree other = MerkleTree::from_ids(std::vector<Digest32>(40, id_of(999)));
  for (uint64_t to = 1; to <= 40; ++to) {
    const Digest32 new_root = *tree.root(to);
    for (uint64_t from = 1; from <= to; ++from) {
      const Digest32 old_root = *tree.root(from);
      const auto proof = tree.consistency_proof(from, to);
      ASSERT_TRUE(proof.has_value());
      ASSERT_TRUE(verify_consistency(from, to, old_root, new_root, *proof).has_value()) << from << " to " << to;
      // Another history of the same sizes is refused, in either root.
      EXPECT_FALSE(verify_consistency(from, to, *other.root(from), new_root, *proof).has_value());
      EXPECT_FALSE(verify_consistency(from, to, old_root, *other.root(to), *proof).has_value());
      for (size_t h = 0; h < proof->size(); ++h) {
        std::vector<Digest32> altered = *proof;
        altered[h][0] ^= 0x80;
        EXPECT_FALSE(verify_consistency(from, to, old_root, new_root, altered).has_value());
      }
      if (from < to) {
        std::vector<Digest32> shorter(proof->begin(), proof->end() - 1);
        EXPECT_FALSE(verify_consistency(from, to, old_root, new_root, shorter).has_value());
      }
    }
  }
}

TEST(Merkle, OutOfRangeRequestsAreRefusedWithReasons) {
  const MerkleTree tree = MerkleTree::from_ids(ids(5));
  const struct {
    const char* name;
    Result<std::vector<Digest32>> got;
  } cases[] = {
      {"index at the size", tree.inclusion_proof(5, 5)},
      {"size beyond the tree", tree.inclusion_proof(0, 6)},
      {"consistency from 0", tree.consistency_proof(0, 5)},
      {"consistency from above to", tree.consistency_proof(4, 3)},
      {"consistency to beyond the tree", tree.consistency_proof(1, 6)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    EXPECT_FALSE(c.got.error().message.empty()) << c.name;
  }
  const Digest32 root = tree.root();
  EXPECT_FALSE(verify_inclusion(5, 5, tree.leaf(0), {}, root).has_value());
  EXPECT_FALSE(verify_consistency(0, 5, root, root, {}).has_value());
  EXPECT_FALSE(verify_consistency(3, 3, root, *tree.root(3), {}).has_value());  // same size, two roots
  EXPECT_TRUE(verify_consistency(3, 3, root, root, {}).has_value());
  EXPECT_FALSE(verify_consistency(3, 5, *tree.root(3), root, {}).has_value());  // no hashes at all
}

// An index at the size is outside the tree, yet for a size that is a power of two the path of
// leaf 0 leads from it to the root (the index's bits above the size's are never looked at): only
// the range check refuses it.
TEST(Merkle, AnIndexAtTheSizeIsRefusedThoughLeafZerosPathWouldFit) {
  const MerkleTree tree = MerkleTree::from_ids(ids(64));
  for (uint64_t size : {1, 2, 4, 8, 16, 32, 64}) {
    const Digest32 root = *tree.root(size);
    const auto proof = tree.inclusion_proof(0, size);
    ASSERT_TRUE(proof.has_value());
    ASSERT_TRUE(verify_inclusion(0, size, tree.leaf(0), *proof, root).has_value());
    for (uint64_t index : {size, 2 * size, 3 * size}) {
      auto got = verify_inclusion(index, size, tree.leaf(0), *proof, root);
      ASSERT_FALSE(got.has_value()) << index << " of " << size;
      EXPECT_EQ(got.error().message, "leaf index " + std::to_string(index) + " is not below the tree size " +
                                         std::to_string(size));
    }
  }
}

}  // namespace
}  // namespace quillmar::anchor
