/*
 * Builds the per-process hash key from two std::random_device draws combined into 64 bits.
 */
#include "core/base/id_hash.h"

#include <random>

namespace quillmar::detail {

uint64_t random_hash_key() {
  std::random_device source;
  return (static_cast<uint64_t>(source()) << 32) ^ source();
}

}  // namespace quillmar::detail
