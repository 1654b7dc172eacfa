// Hooks into Ed25519 verification for tests and benchmarks only: the start-up probe, the path
// override, and a seam where the library's equation is replaced by a fixed answer so that our own
// encoding checks can be seen to refuse what the libraries would refuse anyway.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/crypto/ed25519.h"

namespace quillmar::crypto {

// The path the start-up probe chose for the linked libsodium.
VerifierPath probed_verifier_path();

// Makes every verifier made afterwards take `path` (nullopt: the probed one again). Not for use
// while other threads verify.
void force_verifier_path_for_testing(std::optional<VerifierPath> path);

// Makes the equation of every path answer `holds` without calling a library (nullopt: the
// library's answer again). Not for use while other threads verify.
void force_equation_for_testing(std::optional<bool> holds);

// The public key, message and signature of the probe (see ed25519.cc).
struct ProbeCase {
  Digest32 public_key;
  std::array<uint8_t, 32> message;
  Ed25519Signature signature;
};
const ProbeCase& cofactored_only_probe();

}  // namespace quillmar::crypto
