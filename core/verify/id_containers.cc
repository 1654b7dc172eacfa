#include "core/verify/id_containers.h"

#include <random>

namespace quillmar::verify::detail {

// Builds a 64-bit hash key from two random_device draws, shifting the first and XORing in the
// second.
uint64_t random_hash_key() {
  std::random_device source;
  return (static_cast<uint64_t>(source()) << 32) ^ source();
}

}  // namespace quillmar::verify::detail
