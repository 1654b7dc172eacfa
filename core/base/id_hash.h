// Hashing and comparing ids for hash tables, shared by every layer that keys a table by id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/base/digest32.h"

namespace quillmar {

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

}  // namespace quillmar
