#include "core/crypto/ed25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

#include "core/crypto/ed25519_point.h"
#include "core/crypto/ed25519_testing.h"
#include "tests/cpp/test_support.h"

namespace quillmar::crypto {
namespace {

using enum SignatureFailure;
using testing::as_bytes;
using testing::digest_from_hex;
using testing::from_hex;
using testing::key_from_label;
using testing::load_json;
using testing::str;
using testing::VerifierPathTest;

const std::filesystem::path kData = QUILLMAR_TEST_DATA;

// ---- public vectors ------------------------------------------------------------------------------

class SignatureVectors : public VerifierPathTest {};

TEST_P(SignatureVectors, SpeccheckAcceptsExactlyTheStrictlyValidCases) {
  const json::JsonValue cases = load_json(kData / "ed25519/eddsa_edge_cases.json");
  const json::JsonValue notes = load_json(kData / "ed25519/eddsa_edge_case_notes.json");
  const json::JsonArray& note_list = notes.find("cases")->as_array();
  ASSERT_EQ(cases.as_array().size(), 12u);
  ASSERT_EQ(note_list.size(), 12u);
  int accepted = 0;
  for (size_t i = 0; i < cases.as_array().size(); ++i) {
    const json::JsonValue& c = cases.as_array()[i];
    SCOPED_TRACE("speccheck case " + std::to_string(c.find("index")->as_uint()));
    ASSERT_EQ(note_list[i].find("index")->as_uint(), c.find("index")->as_uint());
    const auto result = verify_ed25519(digest_from_hex(str(c, "pub_key")), from_hex(str(c, "signature")),
                                       from_hex(str(c, "message")));
    const bool strict_valid = c.find("strict_valid")->as_bool();
    ASSERT_EQ(result.has_value(), strict_valid);
    if (strict_valid) {
      ++accepted;
      continue;
    }
    // A key that does not decode is refused before the signature is looked at; everything
    // else (S, R, small order, the equation) is the strict check.
    bool key_does_not_decode = false;
    for (const json::JsonValue& reason : note_list[i].find("strict_rejection_reasons")->as_array()) {
      key_does_not_decode |= reason.as_string().starts_with("A does not decode");
    }
    EXPECT_EQ(result.error(), key_does_not_decode ? KeyNotAPoint : Rejected);
  }
  EXPECT_EQ(accepted, 1);
}

TEST_P(SignatureVectors, WycheproofValidVerifiesAndInvalidFails) {
  const json::JsonValue file = load_json(kData / "ed25519/wycheproof_ed25519_test.json");
  int valid = 0, invalid = 0, wrong_length = 0;
  for (const json::JsonValue& group : file.find("testGroups")->as_array()) {
    const Digest32 key = digest_from_hex(str(*group.find("publicKey"), "pk"));
    for (const json::JsonValue& t : group.find("tests")->as_array()) {
      const std::string& result = str(t, "result");
      SCOPED_TRACE("tcId " + std::to_string(t.find("tcId")->as_uint()) + ": " + str(t, "comment"));
      const std::vector<uint8_t> sig = from_hex(str(t, "sig"));
      const auto verdict = verify_ed25519(key, sig, from_hex(str(t, "msg")));
      if (result == "valid") {
        EXPECT_TRUE(verdict.has_value());
        ++valid;
      } else if (result == "invalid") {
        EXPECT_FALSE(verdict.has_value());
        if (sig.size() != kEd25519SignatureSize) {
          EXPECT_EQ(verdict.error(), WrongSignatureLength);
          ++wrong_length;
        }
        ++invalid;
      } else {
        // This copy has no "acceptable" case; one in a newer copy must be decided deliberately.
        ADD_FAILURE() << "result \"" << result << "\" has no decision in this test";
      }
    }
  }
  EXPECT_EQ(valid + invalid, static_cast<int>(file.find("numberOfTests")->as_uint()));
  EXPECT_EQ(valid, 88);
  EXPECT_EQ(invalid, 63);
  EXPECT_GT(wrong_length, 0);
}

TEST_P(SignatureVectors, Rfc8032SeedsGiveTheirKeysAndSignatures) {
  const json::JsonValue vectors = load_json(kData / "ed25519/rfc8032_vectors.json");
  ASSERT_EQ(vectors.as_array().size(), 5u);
  for (const json::JsonValue& v : vectors.as_array()) {
    SCOPED_TRACE(str(v, "name"));
    const auto key = SigningKey::from_seed(from_hex(str(v, "secret_key")));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_id(), str(v, "public_key"));
    EXPECT_EQ(to_lower_hex(key->public_key()), str(v, "public_key"));
    const std::vector<uint8_t> message = from_hex(str(v, "message"));
    const Ed25519Signature sig = key->sign(message);
    EXPECT_EQ(to_lower_hex(sig), str(v, "signature"));
    EXPECT_TRUE(verify_ed25519(key->public_key(), sig, message));
    // One changed message bit is refused.
    std::vector<uint8_t> other = message;
    if (other.empty()) other.push_back(0);
    other[0] ^= 1;
    EXPECT_EQ(verify_ed25519(key->public_key(), sig, other), std::unexpected(Rejected));
  }
}

// A small-order R or A is refused even where the equation holds, on every path: with A the
// identity, R the identity and S = 0, [S]B - [k]A = identity = R for every message.
TEST_P(SignatureVectors, IdentityKeyAndNonceAreRefused) {
  const Digest32 identity = digest_from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  std::vector<uint8_t> sig(64, 0);
  sig[0] = 1;
  const std::string message = "anything at all";
  EXPECT_TRUE(decodes_as_point(identity));
  EXPECT_EQ(verify_ed25519(identity, sig, as_bytes(message)), std::unexpected(Rejected));
}

// ---- verifiers: a key validated once ------------------------------------------------------------

// The verifiers of a cache never stand in for a key that does not decode, however keys that decode
// and keys that do not interleave.
TEST(SignatureVerifiers, CacheAgreesWithDecoding) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  const json::JsonArray& cases = data.find("decoding")->as_array();
  VerifierCache cache;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const json::JsonValue& c = cases[(i * 7 + round) % cases.size()];
      const Digest32 key = digest_from_hex(str(c, "encoding"));
      const bool decodes = c.find("decodes")->as_bool();
      EXPECT_EQ(Ed25519Verifier::from_public_key(key).has_value(), decodes) << str(c, "encoding");
      const Ed25519Verifier* cached = cache.find(key);
      EXPECT_EQ(cached != nullptr, decodes) << str(c, "encoding");
      if (cached != nullptr) {
        EXPECT_EQ(cached->public_key(), key);
      }
    }
  }
}

class SignatureVerifier : public VerifierPathTest {};

// One verifier, many signatures: it refuses and accepts each on its own merits.
TEST_P(SignatureVerifier, OneVerifierServesManySignatures) {
  const SigningKey key = key_from_label("many");
  const SigningKey other = key_from_label("other");
  const auto verifier = Ed25519Verifier::from_public_key(key.public_key());
  ASSERT_TRUE(verifier);
  for (int i = 0; i < 4; ++i) {
    const std::string message = "message " + std::to_string(i);
    EXPECT_TRUE(verifier->verify(key.sign(as_bytes(message)), as_bytes(message))) << i;
    EXPECT_EQ(verifier->verify(other.sign(as_bytes(message)), as_bytes(message)), std::unexpected(Rejected)) << i;
    EXPECT_EQ(verifier->verify(key.sign(as_bytes(message + "!")), as_bytes(message)), std::unexpected(Rejected)) << i;
  }
}

// The raw verification decodes the key before it looks at the signature: a key that does not
// decode is reported as such whatever the signature's length; a key that decodes and a signature of
// the wrong length is a length failure, never a refusal.
TEST_P(SignatureVerifier, KeyIsCheckedBeforeLength) {
  const Digest32 not_a_point = digest_from_hex("0200000000000000000000000000000000000000000000000000000000000000");
  ASSERT_FALSE(decodes_as_point(not_a_point));
  const SigningKey key = key_from_label("order");
  const std::string message = "m";
  const Ed25519Signature good = key.sign(as_bytes(message));
  const struct {
    const char* what;
    Digest32 key;
    size_t length;
    SignatureFailure expected;
  } cases[] = {
      {"non-point key, short signature", not_a_point, 63, KeyNotAPoint},
      {"non-point key, long signature", not_a_point, 65, KeyNotAPoint},
      {"non-point key, empty signature", not_a_point, 0, KeyNotAPoint},
      {"non-point key, right length", not_a_point, 64, KeyNotAPoint},
      {"good key, short signature", key.public_key(), 63, WrongSignatureLength},
      {"good key, long signature", key.public_key(), 65, WrongSignatureLength},
      {"good key, empty signature", key.public_key(), 0, WrongSignatureLength},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> sig(good.begin(), good.end());
    sig.resize(c.length, 0);
    EXPECT_EQ(verify_ed25519(c.key, sig, as_bytes(message)), std::unexpected(c.expected)) << c.what;
  }
}

// Our own checks, with the library's equation taken out of the way: with an equation that always
// holds, a non-canonical S, a small-order R and a small-order A must still be refused, on each path.
// (Both libraries refuse these inputs themselves, so without the seam our checks go unobserved.)
class EquationAlwaysHolds : public VerifierPathTest {
 protected:
  void SetUp() override {
    VerifierPathTest::SetUp();
    force_equation_for_testing(true);
  }
  void TearDown() override {
    force_equation_for_testing(std::nullopt);
    VerifierPathTest::TearDown();
  }
};

TEST_P(EquationAlwaysHolds, OurEncodingChecksStillRefuse) {
  const SigningKey key = key_from_label("seam");
  const std::string message = "seam";
  const Ed25519Signature good = key.sign(as_bytes(message));
  const std::vector<uint8_t> identity = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  const std::vector<uint8_t> order_eight = from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  const std::vector<uint8_t> order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  auto with_r = [&](const std::vector<uint8_t>& r) {
    std::vector<uint8_t> sig(good.begin(), good.end());
    std::copy(r.begin(), r.end(), sig.begin());
    return sig;
  };
  auto with_s = [&](const std::vector<uint8_t>& s) {
    std::vector<uint8_t> sig(good.begin(), good.end());
    std::copy(s.begin(), s.end(), sig.begin() + 32);
    return sig;
  };
  // S + L: the same equation, a non-canonical scalar.
  std::vector<uint8_t> s_plus_l(good.begin() + 32, good.end());
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = s_plus_l[i] + order[i] + carry;
    s_plus_l[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  std::vector<uint8_t> max_s(32, 0xff);
  max_s[31] = 0x0f;  // 2^252 - 1: canonical, far from any real S
  const struct {
    const char* what;
    Digest32 key;
    std::vector<uint8_t> sig;
    bool accepted;
  } cases[] = {
      {"an honest signature", key.public_key(), {good.begin(), good.end()}, true},
      // The seam holds: a canonical S and ordinary R and A pass whatever the equation would say.
      {"a canonical S the equation would refuse", key.public_key(), with_s(max_s), true},
      {"S + L", key.public_key(), with_s(s_plus_l), false},
      {"S = L", key.public_key(), with_s(order), false},
      {"R the identity", key.public_key(), with_r(identity), false},
      {"R of order 8", key.public_key(), with_r(order_eight), false},
      {"A the identity", testing::digest_from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
       {good.begin(), good.end()}, false},
      {"A of order 8", testing::digest_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
       {good.begin(), good.end()}, false},
  };
  for (const auto& c : cases) {
    const auto verifier = Ed25519Verifier::from_public_key(c.key);
    ASSERT_TRUE(verifier) << c.what;
    const auto result = verifier->verify(c.sig, as_bytes(message));
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), Rejected) << c.what;
    }
  }
}

// ---- the probe -----------------------------------------------------------------------------------

TEST(SignatureProbe, ProbeIsSpeccheckCaseFour) {
  const json::JsonValue cases = load_json(kData / "ed25519/eddsa_edge_cases.json");
  const json::JsonValue& four = cases.as_array()[4];
  ASSERT_EQ(four.find("index")->as_uint(), 4u);
  const ProbeCase& probe = cofactored_only_probe();
  EXPECT_EQ(to_lower_hex(probe.public_key), str(four, "pub_key"));
  EXPECT_EQ(to_lower_hex(probe.message), str(four, "message"));
  EXPECT_EQ(to_lower_hex(probe.signature), str(four, "signature"));
  EXPECT_FALSE(four.find("strict_valid")->as_bool());
}

// What the probe decides must say how the linked libsodium treats every strictness case, not
// only the one probed: checked here against libsodium itself, without our encoding checks.
TEST(SignatureProbe, ProbeDecisionDescribesTheLinkedLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  const ProbeCase& probe = cofactored_only_probe();
  const bool accepts_probe =
      crypto_sign_verify_detached(probe.signature.data(), probe.message.data(), 32, probe.public_key.data()) == 0;
  EXPECT_EQ(probed_verifier_path(), accepts_probe ? VerifierPath::OpenSsl : VerifierPath::Sodium)
      << "libsodium " << sodium_version_string();
  if (probed_verifier_path() != VerifierPath::Sodium) return;
  const json::JsonValue cases = load_json(kData / "ed25519/eddsa_edge_cases.json");
  for (const json::JsonValue& c : cases.as_array()) {
    const std::vector<uint8_t> pk = from_hex(str(c, "pub_key")), sig = from_hex(str(c, "signature")),
                               msg = from_hex(str(c, "message"));
    const bool accepted = crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
    EXPECT_EQ(accepted, c.find("strict_valid")->as_bool()) << "case " << c.find("index")->as_uint();
  }
}

TEST(SignatureProbe, UnforcedPathIsTheProbedOne) {
  force_verifier_path_for_testing(VerifierPath::OpenSsl);
  force_verifier_path_for_testing(std::nullopt);
  EXPECT_EQ(verifier_path(), probed_verifier_path());
}

// ---- signing keys --------------------------------------------------------------------------------

TEST(SignatureKey, SeedMustBeThirtyTwoBytes) {
  for (size_t size : {0, 1, 31, 33, 64}) {
    EXPECT_FALSE(SigningKey::from_seed(std::vector<uint8_t>(size, 7))) << size;
  }
  EXPECT_TRUE(SigningKey::from_seed(std::vector<uint8_t>(32, 7)));
}

TEST(SignatureKey, MovedKeySignsAsBefore) {
  SigningKey a = key_from_label("moved");
  const std::string message = "m";
  const Ed25519Signature before = a.sign(as_bytes(message));
  const Digest32 public_key = a.public_key();
  SigningKey b = std::move(a);
  EXPECT_EQ(b.sign(as_bytes(message)), before);
  EXPECT_EQ(b.public_key(), public_key);
  EXPECT_EQ(b.key_id(), to_lower_hex(public_key));
  SigningKey c = key_from_label("other");
  EXPECT_NE(c.public_key(), public_key);
  c = std::move(b);
  EXPECT_EQ(c.sign(as_bytes(message)), before);
}

INSTANTIATE_TEST_SUITE_P(SignaturePaths, SignatureVectors, ::testing::ValuesIn(testing::kVerifierPaths),
                         testing::verifier_path_name);
INSTANTIATE_TEST_SUITE_P(SignaturePaths, SignatureVerifier, ::testing::ValuesIn(testing::kVerifierPaths),
                         testing::verifier_path_name);
INSTANTIATE_TEST_SUITE_P(SignaturePaths, EquationAlwaysHolds, ::testing::ValuesIn(testing::kVerifierPaths),
                         testing::verifier_path_name);

}  // namespace
}  // namespace quillmar::crypto
