// Inclusion and consistency proofs as the tool prints and reads them: one JSON object each, the
// hashes in base64 as transparency logs write them.
//   {"index": I, "size": N, "leaf": "<record id, 64 hex digits>", "hashes": ["<base64>", ...]}
//   {"from": M, "to": N, "hashes": ["<base64>", ...]}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::anchor {

// A tree of at most 2^64 leaves is at most 64 levels deep: no honest proof has more hashes.
inline constexpr size_t kMaxProofHashes = 64;

struct InclusionProof {
  uint64_t index = 0;
  uint64_t size = 0;
  Digest32 leaf{};  // the record id; its leaf hash is what the path starts from
  std::vector<Digest32> hashes;
  bool operator==(const InclusionProof&) const = default;
};

struct ConsistencyProof {
  uint64_t from = 0;
  uint64_t to = 0;
  std::vector<Digest32> hashes;
  bool operator==(const ConsistencyProof&) const = default;
};

std::string proof_json(const InclusionProof& proof);
std::string proof_json(const ConsistencyProof& proof);
// Strict: exactly the members above, counts as unsigned integers, each hash 32 bytes.
[[nodiscard]] Result<InclusionProof> parse_inclusion_proof(std::string_view text);
[[nodiscard]] Result<ConsistencyProof> parse_consistency_proof(std::string_view text);

}  // namespace quillmar::anchor
