#include "core/model/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/json/json_reader.h"

namespace quillmar::crypto {

// Test names and failure messages show the path by name.
void PrintTo(VerifierPath path, std::ostream* os) { *os << (path == VerifierPath::Sodium ? "Sodium" : "OpenSsl"); }

}  // namespace quillmar::crypto

namespace quillmar::model {

namespace {

using enum crypto::SignatureFailure;

// ---- helpers -------------------------------------------------------------------------------------

const std::filesystem::path kData = QUILLMAR_TEST_DATA;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json::JsonValue load_json(const std::filesystem::path& path) {
  auto doc = json::parse_json(read_file(path), json::ReadOptions{.max_depth = 1024});
  if (!doc) ADD_FAILURE() << path << ": " << doc.error().message;
  return doc ? *doc : json::JsonValue();
}

std::vector<uint8_t> from_hex(std::string_view hex) {
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Digest32 digest_from_hex(std::string_view hex) {
  const std::vector<uint8_t> bytes = from_hex(hex);
  Digest32 d{};
  EXPECT_EQ(bytes.size(), 32u) << hex;
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 32), d.begin());
  return d;
}

const std::string& str(const json::JsonValue& object, std::string_view key) {
  const json::JsonValue* v = object.find(key);
  EXPECT_NE(v, nullptr) << key;
  static const std::string empty;
  return v ? v->as_string() : empty;
}

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

crypto::SigningKey key_from_label(std::string_view label) {
  const Digest32 seed = crypto::sha256(label);
  return *crypto::SigningKey::from_seed(seed);
}

// A complete record, ready to sign: every covered field holds something a tamper can change.
Record sample_record() {
  Record r;
  r.space = crypto::sha256("space");
  r.thread = crypto::sha256("thread");
  r.time = 41;
  r.author.id = "agent";
  r.author.type = AuthorRole::Provider;
  r.kind = RecordKind::Candidate;
  r.schema = crypto::sha256("quillmar.candidate.v1");
  const std::string payload = R"({"approach":"retry with backoff","confidence":0.75})";
  r.data.assign(payload.begin(), payload.end());
  r.refs = normalize_refs({{RefType::Cause, crypto::sha256("request")}, {RefType::Use, crypto::sha256("observation")}});
  r.evidence = EvidenceClass::Reported;
  return r;
}

// Signed and sealed, as the writer leaves it.
Record signed_record(const crypto::SigningKey& key, Record r = sample_record()) {
  auto sig = sign_record(r, key);
  EXPECT_TRUE(sig) << sig.error().message;
  r.author.signature = *sig;
  EXPECT_TRUE(seal(r));
  return r;
}

// S + L as a 256-bit little-endian sum: the same point equation, a non-canonical scalar.
void add_group_order_to_s(std::vector<uint8_t>& sig) {
  const Digest32 order = digest_from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
}

std::string path_name(crypto::VerifierPath p) { return ::testing::PrintToString(p); }

// Runs a test on one verification path. The libsodium path is only ever taken when the start-up
// probe found the linked libsodium cofactorless; forcing it on a cofactored build would test a
// configuration that cannot occur.
class SignaturePathTest : public ::testing::TestWithParam<crypto::VerifierPath> {
 protected:
  void SetUp() override {
    if (GetParam() == crypto::VerifierPath::Sodium && crypto::probed_verifier_path() != crypto::VerifierPath::Sodium) {
      GTEST_SKIP() << "linked libsodium " << sodium_version_string() << " is cofactored; its path is never used";
    }
    crypto::force_verifier_path_for_testing(GetParam());
    ASSERT_EQ(crypto::verifier_path(), GetParam());
  }
  void TearDown() override { crypto::force_verifier_path_for_testing(std::nullopt); }
};

// ---- public vectors ------------------------------------------------------------------------------

class SignatureVectors : public SignaturePathTest {};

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
    const auto result = crypto::verify_ed25519(digest_from_hex(str(c, "pub_key")), from_hex(str(c, "signature")),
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
      const auto verdict = crypto::verify_ed25519(key, sig, from_hex(str(t, "msg")));
      if (result == "valid") {
        EXPECT_TRUE(verdict.has_value());
        ++valid;
      } else if (result == "invalid") {
        EXPECT_FALSE(verdict.has_value());
        if (sig.size() != crypto::kEd25519SignatureSize) {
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
    const auto key = crypto::SigningKey::from_seed(from_hex(str(v, "secret_key")));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_id(), str(v, "public_key"));
    EXPECT_EQ(crypto::to_lower_hex(key->public_key()), str(v, "public_key"));
    const std::vector<uint8_t> message = from_hex(str(v, "message"));
    const crypto::Ed25519Signature sig = key->sign(message);
    EXPECT_EQ(crypto::to_lower_hex(sig), str(v, "signature"));
    EXPECT_TRUE(crypto::verify_ed25519(key->public_key(), sig, message));
    // One changed message bit is refused.
    std::vector<uint8_t> other = message;
    if (other.empty()) other.push_back(0);
    other[0] ^= 1;
    EXPECT_EQ(crypto::verify_ed25519(key->public_key(), sig, other), std::unexpected(Rejected));
  }
}

// ---- point checks against big-integer arithmetic ------------------------------------------------

TEST(SignaturePoints, DecodingAgreesWithIndependentArithmetic) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  int decodes = 0, refused = 0;
  for (const json::JsonValue& c : data.find("decoding")->as_array()) {
    const bool expected = c.find("decodes")->as_bool();
    EXPECT_EQ(crypto::decodes_as_point(digest_from_hex(str(c, "encoding"))), expected) << str(c, "encoding");
    (expected ? decodes : refused)++;
  }
  // Both outcomes are well represented: about half of all y have a point.
  EXPECT_GE(decodes, 20);
  EXPECT_GE(refused, 20);
}

// The remembered keys never stand in for a key that does not decode, however the two interleave
// and however many keys pass through.
TEST(SignaturePoints, RememberedKeysAgreeWithDecoding) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  const json::JsonArray& cases = data.find("decoding")->as_array();
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const json::JsonValue& c = cases[(i * 7 + round) % cases.size()];
      EXPECT_EQ(crypto::key_decodes(digest_from_hex(str(c, "encoding"))), c.find("decodes")->as_bool()) << str(c, "encoding");
    }
  }
}

TEST(SignaturePoints, SmallOrderListIsEveryLaxSpellingOfATorsionPoint) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  std::set<std::string> expected;
  for (const json::JsonValue& t : data.find("torsion_encodings")->as_array()) {
    expected.insert(str(t, "encoding"));
    // The same rows double as decoding edge cases: y = p - 1 with the sign bit, y >= p.
    EXPECT_EQ(crypto::decodes_as_point(digest_from_hex(str(t, "encoding"))), t.find("strict_decodes")->as_bool())
        << str(t, "encoding");
  }
  std::set<std::string> listed;
  for (const Digest32& e : crypto::small_order_encodings()) listed.insert(crypto::to_lower_hex(e));
  EXPECT_EQ(listed.size(), crypto::small_order_encodings().size()) << "repeated entry";
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.size(), 14u);
}

// Our own S check, which both libraries happen to repeat: exactly the scalars below L pass.
TEST(SignaturePoints, ScalarMustBeBelowTheGroupOrder) {
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const struct {
    std::string scalar;
    bool canonical;
  } cases[] = {
      {std::string(64, '0'), true},
      {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},   // L - 1
      {order, false},                                                               // L
      {"eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // L + 1
      {"ffffffffffffffffffffffffffffff1400000000000000000000000000000010", false},  // low bytes above L's
      {"0000000000000000000000000000000000000000000000000000000000000010", true},   // 2^252
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f", true},   // 2^252 - 1
      {"0000000000000000000000000000000000000000000000000000000000000011", false},  // 2^252 + 2^248
      {"0000000000000000000000000000000000000000000000000000000000000020", false},  // 2^253
      {"0000000000000000000000000000000000000000000000000000000000000080", false},  // top bit
      {std::string(64, 'f'), false},
      {"edd3f55c1a631258d69cf7a2def9de1300000000000000000000000000000010", true},   // a middle byte below
      {"edd3f55c1a631258d69cf7a2def9de1500000000000000000000000000000010", false},  // a middle byte above
  };
  for (const auto& c : cases) {
    const Digest32 s = digest_from_hex(c.scalar);
    EXPECT_EQ(crypto::scalar_below_group_order(s), c.canonical) << c.scalar;
  }
}

// A small-order R or A is refused even where the equation holds, on every path: with A the
// identity, R the identity and S = 0, [S]B - [k]A = identity = R for every message.
TEST_P(SignatureVectors, IdentityKeyAndNonceAreRefused) {
  const Digest32 identity = digest_from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  std::vector<uint8_t> sig(64, 0);
  sig[0] = 1;
  const std::string message = "anything at all";
  EXPECT_TRUE(crypto::decodes_as_point(identity));
  EXPECT_EQ(crypto::verify_ed25519(identity, sig, as_bytes(message)), std::unexpected(Rejected));
}

// ---- the probe -----------------------------------------------------------------------------------

TEST(SignatureProbe, ProbeIsSpeccheckCaseFour) {
  const json::JsonValue cases = load_json(kData / "ed25519/eddsa_edge_cases.json");
  const json::JsonValue& four = cases.as_array()[4];
  ASSERT_EQ(four.find("index")->as_uint(), 4u);
  const crypto::ProbeCase& probe = crypto::cofactored_only_probe();
  EXPECT_EQ(crypto::to_lower_hex(probe.public_key), str(four, "pub_key"));
  EXPECT_EQ(crypto::to_lower_hex(probe.message), str(four, "message"));
  EXPECT_EQ(crypto::to_lower_hex(probe.signature), str(four, "signature"));
  EXPECT_FALSE(four.find("strict_valid")->as_bool());
}

// What the probe decides must say how the linked libsodium treats every strictness case, not
// only the one probed: checked here against libsodium itself, without our encoding checks.
TEST(SignatureProbe, ProbeDecisionDescribesTheLinkedLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  const crypto::ProbeCase& probe = crypto::cofactored_only_probe();
  const bool accepts_probe =
      crypto_sign_verify_detached(probe.signature.data(), probe.message.data(), 32, probe.public_key.data()) == 0;
  EXPECT_EQ(crypto::probed_verifier_path(), accepts_probe ? crypto::VerifierPath::OpenSsl : crypto::VerifierPath::Sodium)
      << "libsodium " << sodium_version_string();
  if (crypto::probed_verifier_path() != crypto::VerifierPath::Sodium) return;
  const json::JsonValue cases = load_json(kData / "ed25519/eddsa_edge_cases.json");
  for (const json::JsonValue& c : cases.as_array()) {
    const std::vector<uint8_t> pk = from_hex(str(c, "pub_key")), sig = from_hex(str(c, "signature")),
                               msg = from_hex(str(c, "message"));
    const bool accepted = crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
    EXPECT_EQ(accepted, c.find("strict_valid")->as_bool()) << "case " << c.find("index")->as_uint();
  }
}

TEST(SignatureProbe, UnforcedPathIsTheProbedOne) {
  crypto::force_verifier_path_for_testing(crypto::VerifierPath::OpenSsl);
  crypto::force_verifier_path_for_testing(std::nullopt);
  EXPECT_EQ(crypto::verifier_path(), crypto::probed_verifier_path());
}

// ---- signing keys --------------------------------------------------------------------------------

TEST(SignatureKey, SeedMustBeThirtyTwoBytes) {
  for (size_t size : {0, 1, 31, 33, 64}) {
    EXPECT_FALSE(crypto::SigningKey::from_seed(std::vector<uint8_t>(size, 7))) << size;
  }
  EXPECT_TRUE(crypto::SigningKey::from_seed(std::vector<uint8_t>(32, 7)));
}

TEST(SignatureKey, MovedKeySignsAsBefore) {
  crypto::SigningKey a = key_from_label("moved");
  const std::string message = "m";
  const crypto::Ed25519Signature before = a.sign(as_bytes(message));
  const Digest32 public_key = a.public_key();
  crypto::SigningKey b = std::move(a);
  EXPECT_EQ(b.sign(as_bytes(message)), before);
  EXPECT_EQ(b.public_key(), public_key);
  EXPECT_EQ(b.key_id(), crypto::to_lower_hex(public_key));
  crypto::SigningKey c = key_from_label("other");
  EXPECT_NE(c.public_key(), public_key);
  c = std::move(b);
  EXPECT_EQ(c.sign(as_bytes(message)), before);
}

// ---- record signatures ---------------------------------------------------------------------------

class SignatureRecords : public SignaturePathTest {};

TEST_P(SignatureRecords, SigningTwiceGivesTheSameSignatureAndId) {
  const crypto::SigningKey key = key_from_label("author");
  const Record a = signed_record(key);
  const Record b = signed_record(key);
  EXPECT_EQ(a.author.signature, b.author.signature);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(verify_record_signature(a), key.public_key());
  // A different key signs differently, so the id differs too.
  const Record c = signed_record(key_from_label("someone else"));
  EXPECT_NE(c.author.signature->sig, a.author.signature->sig);
  EXPECT_NE(c.id, a.id);
}

TEST_P(SignatureRecords, SigningReadsNeitherIdNorAnExistingSignature) {
  const crypto::SigningKey key = key_from_label("author");
  Record r = sample_record();
  const Signature clean = *sign_record(r, key);
  r.id = crypto::sha256("some id");
  r.author.signature = Signature{std::string(64, 'a'), std::vector<uint8_t>(3, 9)};
  EXPECT_EQ(*sign_record(r, key), clean);
}

struct Change {
  const char* what;
  std::function<void(Record&)> apply;
};

TEST_P(SignatureRecords, ChangingACoveredFieldAfterSigningFails) {
  const crypto::SigningKey key = key_from_label("author");
  const Record original = signed_record(key);
  const Change changes[] = {
      {"data byte", [](Record& r) { r.data[3] ^= 0x20; }},
      {"data appended", [](Record& r) { r.data.push_back(' '); }},
      {"data emptied", [](Record& r) { r.data.clear(); }},
      {"ref removed", [](Record& r) { r.refs.pop_back(); }},
      {"ref added", [](Record& r) { r.refs.push_back({RefType::Replace, crypto::sha256("x")}); }},
      {"ref type", [](Record& r) { r.refs[0].type = RefType::Require; }},
      {"ref target", [](Record& r) { r.refs[1].target[31] ^= 1; }},
      {"refs reordered", [](Record& r) { std::swap(r.refs[0], r.refs[1]); }},
      {"time", [](Record& r) { r.time += 1; }},
      {"time zero", [](Record& r) { r.time = 0; }},
      {"evidence", [](Record& r) { r.evidence = EvidenceClass::Verified; }},
      {"author type", [](Record& r) { r.author.type = AuthorRole::User; }},
      {"author id", [](Record& r) { r.author.id = "agent2"; }},
      {"author id case", [](Record& r) { r.author.id = "Agent"; }},
      {"space", [](Record& r) { r.space[0] ^= 0x80; }},
      {"thread", [](Record& r) { r.thread = r.space; }},
      {"kind", [](Record& r) { r.kind = RecordKind::Evaluation; }},
      {"schema", [](Record& r) { r.schema = crypto::sha256("quillmar.candidate.v2"); }},
  };
  for (const Change& change : changes) {
    Record r = original;
    change.apply(r);
    EXPECT_NE(r, original) << change.what << " changed nothing";
    EXPECT_EQ(verify_record_signature(r), std::unexpected(Rejected)) << change.what;
  }
}

TEST_P(SignatureRecords, ChangingOnlyTheIdStillVerifies) {
  const crypto::SigningKey key = key_from_label("author");
  Record r = signed_record(key);
  r.id[0] ^= 1;
  EXPECT_EQ(verify_record_signature(r), key.public_key());
  // The id no longer matches the content: that is for replay's id check to refuse.
  EXPECT_NE(*record_id(r), r.id);
}

TEST_P(SignatureRecords, OnlyTheRecordDomainVerifies) {
  const crypto::SigningKey key = key_from_label("author");
  const std::string domains[] = {"quillmar.record-signature.v0.2", "quillmar.record-signature.v0.3 ",
                                 "quillmar.receipt-signature.v0.3", ""};
  for (const std::string& domain : domains) {
    Record r = sample_record();
    std::string message = *canonical_record(r, RecordForm::Signing);
    const size_t at = message.find(kSigningDomain);
    ASSERT_NE(at, std::string::npos);
    message.replace(at, kSigningDomain.size(), domain);
    const crypto::Ed25519Signature sig = key.sign(as_bytes(message));
    r.author.signature = Signature{key.key_id(), {sig.begin(), sig.end()}};
    EXPECT_EQ(verify_record_signature(r), std::unexpected(Rejected)) << '"' << domain << '"';
  }
  // The same construction with the record domain is what sign_record makes.
  Record r = sample_record();
  const std::string message = *canonical_record(r, RecordForm::Signing);
  const crypto::Ed25519Signature sig = key.sign(as_bytes(message));
  r.author.signature = Signature{key.key_id(), {sig.begin(), sig.end()}};
  EXPECT_EQ(r.author.signature, *sign_record(sample_record(), key));
  EXPECT_EQ(verify_record_signature(r), key.public_key());
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each case breaks one or more checks; the first broken check in order is the one reported.
TEST_P(SignatureRecords, FailuresReportTheFirstFailingCheck) {
  const crypto::SigningKey key = key_from_label("author");
  const crypto::SigningKey other = key_from_label("other author");
  const Record good = signed_record(key);
  ASSERT_EQ(verify_record_signature(good), key.public_key());
  // Upper-case hex of this key must still contain a letter for the case to mean anything.
  ASSERT_NE(upper(key.key_id()), key.key_id());
  const std::string not_a_point = "0200000000000000000000000000000000000000000000000000000000000000";
  ASSERT_FALSE(crypto::decodes_as_point(digest_from_hex(not_a_point)));
  const std::string identity = "0100000000000000000000000000000000000000000000000000000000000000";
  const std::string order_eight = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
  const uint64_t unsafe_time = (uint64_t{1} << 53);

  auto key_id = [](std::string id) { return [id](Record& r) { r.author.signature->key_id = id; }; };
  auto sig_size = [](size_t n) { return [n](Record& r) { r.author.signature->sig.resize(n, 0); }; };
  struct Case {
    const char* what;
    std::vector<std::function<void(Record&)>> breaks;
    crypto::SignatureFailure expected;
  };
  const Case cases[] = {
      {"unsigned", {[](Record& r) { r.author.signature.reset(); }}, NoSignature},
      {"key_id upper case", {key_id(upper(key.key_id()))}, MalformedKeyId},
      {"key_id one upper-case letter",
       {[](Record& r) {
         std::string& k = r.author.signature->key_id;
         const size_t letter = k.find_first_of("abcdef");
         k[letter] = static_cast<char>(std::toupper(k[letter]));
       }},
       MalformedKeyId},
      {"key_id 63 characters", {key_id(key.key_id().substr(1))}, MalformedKeyId},
      {"key_id 65 characters", {key_id(key.key_id() + "0")}, MalformedKeyId},
      {"key_id empty", {key_id("")}, MalformedKeyId},
      {"key_id with a g", {key_id("g" + key.key_id().substr(1))}, MalformedKeyId},
      {"key_id with a space", {key_id(" " + key.key_id().substr(1))}, MalformedKeyId},
      {"key_id 0x prefix", {key_id("0x" + key.key_id().substr(2))}, MalformedKeyId},
      {"key not a point", {key_id(not_a_point)}, KeyNotAPoint},
      {"key y = p - 1 with sign bit", {key_id("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")},
       KeyNotAPoint},
      {"key y = p + 1", {key_id("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")}, KeyNotAPoint},
      {"key identity", {key_id(identity)}, Rejected},
      {"key of order 8", {key_id(order_eight)}, Rejected},
      {"key of another author", {key_id(other.key_id())}, Rejected},
      {"sig empty", {sig_size(0)}, WrongSignatureLength},
      {"sig 63 bytes", {sig_size(63)}, WrongSignatureLength},
      {"sig 65 bytes", {sig_size(65)}, WrongSignatureLength},
      {"sig 128 bytes", {sig_size(128)}, WrongSignatureLength},
      {"time beyond 2^53 - 1", {[&](Record& r) { r.time = unsafe_time; }}, SigningFormUncanonical},
      {"S plus group order", {[](Record& r) { add_group_order_to_s(r.author.signature->sig); }}, Rejected},
      {"S zero", {[](Record& r) { std::fill(r.author.signature->sig.begin() + 32, r.author.signature->sig.end(), 0); }},
       Rejected},
      {"R identity",
       {[&](Record& r) {
         const std::vector<uint8_t> id = from_hex(identity);
         std::copy(id.begin(), id.end(), r.author.signature->sig.begin());
       }},
       Rejected},
      {"R bit flipped", {[](Record& r) { r.author.signature->sig[5] ^= 0x10; }}, Rejected},
      {"signature by another key", {[&](Record& r) { r.author.signature->sig = signed_record(other).author.signature->sig; }},
       Rejected},
      // Precedence: the earlier failure wins.
      {"upper-case key_id and short sig", {key_id(upper(key.key_id())), sig_size(10)}, MalformedKeyId},
      {"non-point key and short sig", {key_id(not_a_point), sig_size(10)}, KeyNotAPoint},
      {"non-point key and unsafe time", {key_id(not_a_point), [&](Record& r) { r.time = unsafe_time; }}, KeyNotAPoint},
      {"short sig and unsafe time", {sig_size(63), [&](Record& r) { r.time = unsafe_time; }}, WrongSignatureLength},
      {"unsafe time and S plus order",
       {[&](Record& r) { r.time = unsafe_time; }, [](Record& r) { add_group_order_to_s(r.author.signature->sig); }},
       SigningFormUncanonical},
  };
  for (const Case& c : cases) {
    Record r = good;
    for (const auto& b : c.breaks) b(r);
    EXPECT_EQ(verify_record_signature(r), std::unexpected(c.expected)) << c.what;
  }
}

TEST(SignatureRecord, SigningAnUncanonicalRecordFailsWithTheCanonicalError) {
  const crypto::SigningKey key = key_from_label("author");
  Record r = sample_record();
  r.time = uint64_t{1} << 53;
  const auto sig = sign_record(r, key);
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().message, json::unsafe_integer_message("9007199254740992"));
  r.time = (uint64_t{1} << 53) - 1;
  EXPECT_TRUE(sign_record(r, key));
}

// ---- cross-check with an independent implementation ------------------------------------------------

// The file was made by tests/data/make_ed25519_crosscheck.py: signing forms built by Python's json,
// signatures by the `cryptography` package, ids by hashlib.
TEST_P(SignatureRecords, SameBytesAndSignaturesAsCryptography) {
  const json::JsonValue data = load_json(kData / "ed25519_crosscheck.json");
  ASSERT_EQ(str(data, "domain"), kSigningDomain);
  int count = 0;
  for (const json::JsonValue& entry : data.find("records")->as_array()) {
    SCOPED_TRACE("record " + std::to_string(count));
    const auto stored_text = json::canonical_json(*entry.find("stored"));
    ASSERT_TRUE(stored_text);
    auto parsed = parse_record(*stored_text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    Record r = *parsed;
    EXPECT_EQ(*record_id(r), r.id);
    EXPECT_EQ(*canonical_record(r, RecordForm::Signing), str(entry, "signing_form"));
    // cryptography's signature verifies here...
    EXPECT_EQ(verify_record_signature(r), digest_from_hex(str(entry, "public_key")));
    // ...and ours, from the same seed, is the same signature.
    const auto key = crypto::SigningKey::from_seed(from_hex(str(entry, "seed")));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key_id(), str(entry, "public_key"));
    const auto ours = sign_record(r, *key);
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->key_id, r.author.signature->key_id);
    EXPECT_EQ(crypto::to_lower_hex(ours->sig), str(entry, "signature"));
    ++count;
  }
  EXPECT_EQ(count, 5);
}

std::string python() {
  const char* explicit_python = std::getenv("QUILLMAR_TEST_PYTHON");
  return explicit_python ? explicit_python : "python3";
}

// The reverse direction, live: records signed here are checked by `cryptography`, which rebuilds
// each signing form itself from the record's members.
TEST(SignatureCrossCheck, CryptographyVerifiesOurSignatures) {
  const std::string probe = python() + " -c 'import cryptography' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    // Where the test run names its interpreter (make test does), the oracle must be there.
    ASSERT_EQ(std::getenv("QUILLMAR_TEST_PYTHON"), nullptr) << python() << " cannot import cryptography";
    GTEST_SKIP() << python() << " cannot import cryptography";
  }

  std::vector<Record> records;
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    Record r = sample_record();
    r.time = 1 + 977 * static_cast<uint64_t>(i);
    r.author.id = "author-" + std::to_string(i) + (i % 2 ? "-\xc3\xa9\xe6\xbc\xa2" : "");
    r.author.type = static_cast<AuthorRole>(i % 5);
    r.kind = static_cast<RecordKind>(i * 3 % 16);
    r.evidence = static_cast<EvidenceClass>(i % 5);
    r.data.assign(static_cast<size_t>(i * 40), static_cast<uint8_t>(i * 51));
    if (i == 5) r.refs.clear();
    records.push_back(signed_record(key_from_label("live " + std::to_string(i)), r));
    expected.push_back("ok");
  }
  // A control that must fail, so an oracle that says "ok" to everything is caught.
  Record tampered = records[2];
  tampered.data.push_back('!');
  records.push_back(tampered);
  expected.push_back("bad");

  std::string array = "[";
  for (const Record& r : records) array += (array.size() > 1 ? "," : "") + *canonical_record(r, RecordForm::Stored);
  array += "]";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quillmar_sig_crosscheck_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << array;

  const std::string command =
      python() + " '" + (kData / "make_ed25519_crosscheck.py").string() + "' --verify '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove(file);
  ASSERT_EQ(status, 0) << output;

  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(SignaturePaths, SignatureVectors,
                         ::testing::Values(crypto::VerifierPath::Sodium, crypto::VerifierPath::OpenSsl),
                         [](const auto& info) { return path_name(info.param); });
INSTANTIATE_TEST_SUITE_P(SignaturePaths, SignatureRecords,
                         ::testing::Values(crypto::VerifierPath::Sodium, crypto::VerifierPath::OpenSsl),
                         [](const auto& info) { return path_name(info.param); });

}  // namespace
}  // namespace quillmar::model
