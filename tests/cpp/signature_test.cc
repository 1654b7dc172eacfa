/*
 * Tests record signing and verification: a record is signed over its signing form, which embeds a
 * fixed domain string, then sealed with an id that also depends on the signature, and verifying
 * returns the author's public key. Tampering with any covered field, the domain, the key id or the
 * signature bytes must fail with a specific SignatureFailure, the earliest failing check winning,
 * and the plain, cached and prebuilt-verifier paths must agree. The parameterised tests run once
 * per entry of kVerifierPaths. Two cross-checks compare bytes and signatures with Python's
 * `cryptography` package: a stored data file in one direction, and a live Python run in the other.
 */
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

#include "core/crypto/ed25519_point.h"
#include "core/json/json_reader.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {

namespace {

using enum crypto::SignatureFailure;

// ---- helpers -------------------------------------------------------------------------------------

using testing::as_bytes;
using testing::digest_from_hex;
using testing::from_hex;
using testing::key_from_label;
using testing::load_json;
using testing::str;

// QUILLMAR_TEST_DATA is a build-time definition naming the directory that holds the cross-check
// data and script.
const std::filesystem::path kData = QUILLMAR_TEST_DATA;

// A complete record, ready to sign: every covered field holds something a tamper can change.
Record sample_record() {
  Record r;
  r.space = crypto::sha256("space");
  r.thread = crypto::sha256("thread");
  // A nonzero time within the safe integer range, so both time changes below alter it and still
  // produce a canonical form.
  r.time = 41;
  r.author.id = "agent";
  r.author.type = AuthorRole::Provider;
  r.kind = RecordKind::Candidate;
  r.schema = crypto::sha256("quillmar.candidate.v1");
  // The payload is longer than four bytes, which the tamper that flips data[3] depends on.
  const std::string payload = R"({"approach":"retry with backoff","confidence":0.75})";
  r.data.assign(payload.begin(), payload.end());
  // Two refs are needed because the tamper cases index refs[0] and refs[1] and swap them.
  r.refs = normalize_refs({{RefType::Cause, crypto::sha256("request")}, {RefType::Use, crypto::sha256("observation")}});
  r.evidence = EvidenceClass::Reported;
  return r;
}

// Signed and sealed, as the writer leaves it.
Record signed_record(const crypto::SigningKey& key, Record r = sample_record()) {
  // Signing comes before seal, because the id covers the signature and would change if the
  // signature were set afterwards.
  auto sig = sign_record(r, key);
  EXPECT_TRUE(sig) << sig.error().message;
  r.author.signature = *sig;
  EXPECT_TRUE(seal(r));
  return r;
}

// S + L as a 256-bit little-endian sum: the same point equation, a non-canonical scalar.
void add_group_order_to_s(std::vector<uint8_t>& sig) {
  // Bytes 32 to 63 of sig hold S; each byte gets the matching order byte plus the carry, keeps the
  // low 8 bits and carries the rest, so 0xf0 + 0x20 + 0 stores 0x10 and carries 1.
  const Digest32 order = digest_from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // A carry out of the last byte would mean the sum overflowed 256 bits and the stored value would
  // not be S + L.
  ASSERT_EQ(carry, 0u);
}

// ---- record signatures ---------------------------------------------------------------------------

class SignatureRecords : public testing::VerifierPathTest {};

TEST_P(SignatureRecords, SigningTwiceGivesTheSameSignatureAndId) {
  const crypto::SigningKey key = key_from_label("author");
  const Record a = signed_record(key);
  const Record b = signed_record(key);
  // Ed25519 signing is deterministic, so the same key and record always give the same signature
  // and therefore the same id.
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
  // Baseline signature over a record that has no id and no signature yet.
  const Signature clean = *sign_record(r, key);
  r.id = crypto::sha256("some id");
  // Arbitrary values in both fields; the signature must come out unchanged, so neither field is
  // part of the signed bytes.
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
    // Guards against a change that leaves the record equal, which would make the Rejected check
    // below prove nothing.
    EXPECT_NE(r, original) << change.what << " changed nothing";
    // Each of these fields, including the ref order and the letter case of the author id, is in
    // the signed bytes, so verification fails with Rejected.
    EXPECT_EQ(verify_record_signature(r), std::unexpected(Rejected)) << change.what;
  }
}

TEST_P(SignatureRecords, ChangingOnlyTheIdStillVerifies) {
  const crypto::SigningKey key = key_from_label("author");
  Record r = signed_record(key);
  // The id lies outside the signed bytes, so flipping one bit of it leaves the signature valid.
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
    // The signing form embeds kSigningDomain literally, so replacing it with a near miss, another
    // domain or nothing gives a message that differs from the one the verifier checks against.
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
  // Signing the signing form directly yields exactly sign_record's output, so sign_record adds
  // nothing beyond that form.
  EXPECT_EQ(r.author.signature, *sign_record(sample_record(), key));
  EXPECT_EQ(verify_record_signature(r), key.public_key());
}

std::string upper(std::string s) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7f.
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
  // Confirms that not_a_point really fails to decode, so the cases using it reach KeyNotAPoint
  // rather than failing by accident.
  ASSERT_FALSE(crypto::decodes_as_point(digest_from_hex(not_a_point)));
  const std::string identity = "0100000000000000000000000000000000000000000000000000000000000000";
  const std::string order_eight = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";
  // 2^53 is the first integer outside JSON's safe range, so a record with this time has no
  // canonical signing form.
  const uint64_t unsafe_time = (uint64_t{1} << 53);

  // Factories for breaks: one overwrites the key id, the other truncates the signature to n bytes
  // or pads it with zeros up to n.
  auto key_id = [](std::string id) { return [id](Record& r) { r.author.signature->key_id = id; }; };
  auto sig_size = [](size_t n) { return [n](Record& r) { r.author.signature->sig.resize(n, 0); }; };
  struct Case {
    const char* what;
    std::vector<std::function<void(Record&)>> breaks;
    crypto::SignatureFailure expected;
  };
  // The precedence cases fix the check order: no signature, then a key id that is not exactly 64
  // lower-case hex digits, then a key that is not a point, then a signature length other than 64,
  // then a signing form that is not canonical, and last the signature itself. Keys that decode but
  // are the identity or of order 8, S plus the group order, S zero and an identity R all end as
  // Rejected.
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
         // Overwrites the first 32 bytes of the signature, which hold R, with the identity
         // encoding.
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
  // One cache is shared across all cases, so later cases may meet verifiers cached by earlier
  // ones; the outcome must not depend on that.
  crypto::VerifierCache keys;
  for (const Case& c : cases) {
    Record r = good;
    for (const auto& b : c.breaks) b(r);
    EXPECT_EQ(verify_record_signature(r), std::unexpected(c.expected)) << c.what;
    // A replay's cache of verifiers decides every case the same way.
    EXPECT_EQ(verify_record_signature(r, keys), std::unexpected(c.expected)) << c.what << " (cached)";
    // So does a verifier made beforehand for the key the record names, where there is one.
    const auto named = r.author.signature ? crypto::parse_lower_hex32(r.author.signature->key_id) : std::nullopt;
    if (const auto verifier = named ? crypto::Ed25519Verifier::from_public_key(*named) : std::nullopt) {
      EXPECT_EQ(verify_record_signature(r, *verifier), std::unexpected(c.expected)) << c.what << " (verifier)";
    }
  }
  // The good record passes every way, the cache now full of the cases' keys.
  EXPECT_EQ(verify_record_signature(good, keys), key.public_key());
  const auto verifier = crypto::Ed25519Verifier::from_public_key(key.public_key());
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verify_record_signature(good, *verifier), key.public_key());
  // A verifier of another key than the record names refuses it, even for a genuine signature.
  const auto other_verifier = crypto::Ed25519Verifier::from_public_key(other.public_key());
  ASSERT_TRUE(other_verifier);
  // A prebuilt verifier checks against its own key and not against the key id the record names.
  EXPECT_EQ(verify_record_signature(good, *other_verifier), std::unexpected(Rejected));
}

TEST(SignatureRecord, SigningAnUncanonicalRecordFailsWithTheCanonicalError) {
  const crypto::SigningKey key = key_from_label("author");
  Record r = sample_record();
  // Setting the time to 2^53 makes signing fail with the same unsafe-integer message the JSON
  // layer gives for 9007199254740992; one less signs.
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
    // The stored entry is rendered canonically and re-parsed, so parsing, the id and the signing
    // form are each compared with values built in Python.
    const auto stored_text = json::canonical_json(*entry.find("stored"));
    ASSERT_TRUE(stored_text);
    auto parsed = parse_record(*stored_text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    Record r = *parsed;
    // The id recomputed from the parsed record must equal the stored id that hashlib produced.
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
  // Requires all five entries to have run, so an empty or truncated records array does not pass.
  EXPECT_EQ(count, 5);
}

std::string python() {
  const char* explicit_python = std::getenv("QUILLMAR_TEST_PYTHON");
  // QUILLMAR_TEST_PYTHON overrides the interpreter; otherwise the one found as python3 on the PATH
  // is used.
  return explicit_python ? explicit_python : "python3";
}

// The reverse direction, live: records signed here are checked by `cryptography`, which rebuilds
// each signing form itself from the record's members.
TEST(SignatureCrossCheck, CryptographyVerifiesOurSignatures) {
  // The probe exits with nonzero status when the interpreter is missing or cannot import
  // cryptography; its output is discarded.
  const std::string probe = python() + " -c 'import cryptography' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    // Where the test run names its interpreter (make test does), the oracle must be there.
    ASSERT_EQ(std::getenv("QUILLMAR_TEST_PYTHON"), nullptr) << python() << " cannot import cryptography";
    // Without an explicit interpreter, a missing oracle skips the test instead of failing it.
    GTEST_SKIP() << python() << " cannot import cryptography";
  }

  std::vector<Record> records;
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    Record r = sample_record();
    // Times 1, 978, 1955 and so on up to 4886 for i = 5, all inside the safe range.
    r.time = 1 + 977 * static_cast<uint64_t>(i);
    // Odd indices append bytes above 0x7f to the author id, so non-ASCII text passes through both
    // signing forms.
    r.author.id = "author-" + std::to_string(i) + (i % 2 ? "-\xc3\xa9\xe6\xbc\xa2" : "");
    // The casts cycle through enum values: i % 5 for role and evidence, i * 3 % 16 for kind,
    // giving kinds 0, 3, 6, 9, 12 and 15.
    r.author.type = static_cast<AuthorRole>(i % 5);
    r.kind = static_cast<RecordKind>(i * 3 % 16);
    r.evidence = static_cast<EvidenceClass>(i % 5);
    // Data lengths run from 0 to 200 bytes, each byte i * 51, so i = 0 has empty data and i = 5
    // has 200 bytes of 255.
    r.data.assign(static_cast<size_t>(i * 40), static_cast<uint8_t>(i * 51));
    // The last record has no refs, covering an empty refs list.
    if (i == 5) r.refs.clear();
    records.push_back(signed_record(key_from_label("live " + std::to_string(i)), r));
    expected.push_back("ok");
  }
  // A control that must fail, so an oracle that says "ok" to everything is caught.
  Record tampered = records[2];
  // Appending a byte after sealing breaks the signature, so the oracle must answer "bad" for this
  // seventh record.
  tampered.data.push_back('!');
  records.push_back(tampered);
  expected.push_back("bad");

  std::string array = "[";
  // A comma precedes every record after the first, since the array holds more than "[" only once
  // one record has been added.
  for (const Record& r : records) array += (array.size() > 1 ? "," : "") + *canonical_record(r, RecordForm::Stored);
  array += "]";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quillmar_sig_crosscheck_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file, std::ios::binary) << array;

  const std::string command =
      python() + " '" + (kData / "make_ed25519_crosscheck.py").string() + "' --verify '" + file.string() + "'";
  // Reads all of the script's standard output until EOF before pclose collects its exit status.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // The temporary file is removed before the status is asserted, so a failing script does not
  // leave it behind.
  std::filesystem::remove(file);
  ASSERT_EQ(status, 0) << output;

  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The output must be one line per record, in order: six "ok" and then "bad".
  EXPECT_EQ(lines, expected);
}

// Instantiates every TEST_P above once per entry of kVerifierPaths, named by verifier_path_name.
INSTANTIATE_TEST_SUITE_P(SignaturePaths, SignatureRecords, ::testing::ValuesIn(testing::kVerifierPaths),
                         testing::verifier_path_name);

}  // namespace
}  // namespace quillmar::model
