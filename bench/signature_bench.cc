// Record signatures against the library call that could replace them, measured in the same run:
//   verify_record  as a replay verifies (key_id parsed, the key's verifier looked up in the replay's
//                  cache, signing form built and canonicalised, the strict checks and the library's
//                  equation) against the library's verification alone of the same signing-form
//                  bytes, for each verification path; with sixteen authors in turn against one;
//   sign_record    against libsodium's signing alone of the same bytes.
// The parts of the difference are timed on their own: key decoding and the signing form.
// Each pair is timed as many interleaved repetitions; the ratio of their medians is what we judge.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/ratio_report.h"
#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/crypto/ed25519_point.h"
#include "core/crypto/ed25519_testing.h"
#include "core/crypto/openssl_ptr.h"
#include "core/json/json_value.h"
#include "core/model/record.h"
#include "core/model/schema.h"
#include "core/model/signature.h"

namespace {

using quillmar::bench::die;
using quillmar::bench::candidate_payload;

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

crypto::SigningKey key_for(std::string_view label) {
  auto key = crypto::SigningKey::from_seed(crypto::sha256(label));
  if (!key) die("no signing key");
  return std::move(*key);
}

Record signed_record(const crypto::SigningKey& key, uint64_t time = 1718036400123456) {
  Record r;
  r.space = default_space_id();
  r.thread = crypto::sha256("thread: fix flaky fetch");
  r.time = time;
  r.author.id = "agent:planner-7";
  r.author.type = AuthorRole::Provider;
  r.kind = RecordKind::Candidate;
  r.schema = schema_id("quillmar.candidate.v1");
  r.data = candidate_payload();
  r.refs = normalize_refs({{RefType::Cause, crypto::sha256("request")},
                           {RefType::Use, crypto::sha256("observation")},
                           {RefType::Require, crypto::sha256("approval")}});
  r.evidence = EvidenceClass::Reported;
  auto sig = sign_record(r, key);
  if (!sig) die(sig.error().message);
  r.author.signature = *sig;
  if (auto st = seal(r); !st) die(st.error().message);
  return r;
}

struct Fixture {
  crypto::SigningKey key = key_for("bench author");
  crypto::SigningKey other_key = key_for("bench author 2");
  Record record = signed_record(key);
  Record other_record = signed_record(other_key);  // another author's key, for a cache that misses
  std::string message = *canonical_record(record, RecordForm::Signing);
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const char* path_name(crypto::VerifierPath p) { return p == crypto::VerifierPath::Sodium ? "sodium" : "openssl"; }

// Sixteen records in turn, by one author and by sixteen: a benchmark that verified one record over
// and over would let the branch predictor learn the variable-time scalar multiplication of that one
// signature, which no log allows.
constexpr size_t kInTurn = 16;
struct InTurn {
  std::vector<Record> one_author;
  std::vector<std::string> one_author_messages;  // their signing forms
  std::vector<Record> many_authors;
  InTurn() {
    for (size_t i = 0; i < kInTurn; ++i) {
      one_author.push_back(signed_record(fixture().key, 1718036400123456 + i));
      one_author_messages.push_back(*canonical_record(one_author.back(), RecordForm::Signing));
      many_authors.push_back(signed_record(key_for("bench author " + std::to_string(i + 10))));
    }
  }
};
const InTurn& in_turn() {
  static const InTurn t;
  return t;
}

// ---- record verification and its parts ------------------------------------------------------

// As a replay verifies: one cache of verifiers for the whole log, each key decoded once.
void bm_verify_record(benchmark::State& state, crypto::VerifierPath path) {
  crypto::force_verifier_path_for_testing(path);
  crypto::VerifierCache keys;
  const std::vector<Record>& records = in_turn().one_author;
  size_t i = 0;
  for (auto _ : state) {
    auto key = verify_record_signature(records[i++ % kInTurn], keys);
    benchmark::DoNotOptimize(key);
  }
  crypto::force_verifier_path_for_testing(std::nullopt);
}

void bm_verify_record_many_keys(benchmark::State& state, crypto::VerifierPath path) {
  crypto::force_verifier_path_for_testing(path);
  crypto::VerifierCache keys;
  const std::vector<Record>& records = in_turn().many_authors;
  size_t i = 0;
  for (auto _ : state) {
    auto key = verify_record_signature(records[i++ % kInTurn], keys);
    benchmark::DoNotOptimize(key);
  }
  crypto::force_verifier_path_for_testing(std::nullopt);
}

// Without a cache: the key is decoded (and on the OpenSSL path its key object made) every time.
void bm_verify_record_uncached(benchmark::State& state, crypto::VerifierPath path) {
  crypto::force_verifier_path_for_testing(path);
  const std::vector<Record>& records = in_turn().one_author;
  size_t i = 0;
  for (auto _ : state) {
    auto key = verify_record_signature(records[i++ % kInTurn]);
    benchmark::DoNotOptimize(key);
  }
  crypto::force_verifier_path_for_testing(std::nullopt);
}

void bm_decode_key(benchmark::State& state) {
  const Digest32& key = fixture().key.public_key();
  for (auto _ : state) {
    bool ok = crypto::decodes_as_point(key);
    benchmark::DoNotOptimize(ok);
  }
}

void bm_signing_form(benchmark::State& state) {
  const Record& r = fixture().record;
  for (auto _ : state) {
    auto bytes = canonical_record(r, RecordForm::Signing);
    benchmark::DoNotOptimize(bytes);
  }
}

// ---- the libraries alone, on the same bytes -------------------------------------------------

void bm_raw_verify_sodium(benchmark::State& state) {
  const Fixture& f = fixture();
  const InTurn& t = in_turn();
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kInTurn;
    const std::string& message = t.one_author_messages[k];
    int rc = crypto_sign_verify_detached(t.one_author[k].author.signature->sig.data(), as_bytes(message).data(),
                                         message.size(), f.key.public_key().data());
    benchmark::DoNotOptimize(rc);
  }
}

// The least OpenSSL can do: key object made once, context reused.
void bm_raw_verify_openssl(benchmark::State& state) {
  const Fixture& f = fixture();
  crypto::OpenSslPtr<EVP_PKEY> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.key.public_key().data(), 32));
  crypto::OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  const InTurn& t = in_turn();
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kInTurn;
    const std::string& message = t.one_author_messages[k];
    EVP_MD_CTX_reset(ctx.get());
    int rc = EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) == 1 &&
             EVP_DigestVerify(ctx.get(), t.one_author[k].author.signature->sig.data(), 64, as_bytes(message).data(),
                              message.size()) == 1;
    benchmark::DoNotOptimize(rc);
  }
}

// What a caller without a key cache pays: a key object per verification.
void bm_raw_verify_openssl_fresh_key(benchmark::State& state) {
  const Fixture& f = fixture();
  crypto::OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  const InTurn& t = in_turn();
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % kInTurn;
    const std::string& message = t.one_author_messages[k];
    crypto::OpenSslPtr<EVP_PKEY> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.key.public_key().data(), 32));
    EVP_MD_CTX_reset(ctx.get());
    int rc = EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) == 1 &&
             EVP_DigestVerify(ctx.get(), t.one_author[k].author.signature->sig.data(), 64, as_bytes(message).data(),
                              message.size()) == 1;
    benchmark::DoNotOptimize(rc);
  }
}

// ---- signing --------------------------------------------------------------------------------

void bm_sign_record(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto sig = sign_record(f.record, f.key);
    benchmark::DoNotOptimize(sig);
  }
}

void bm_raw_sign(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    crypto::Ed25519Signature sig = f.key.sign(as_bytes(f.message));
    benchmark::DoNotOptimize(sig);
  }
}

// Every side of every comparison must do what it claims before its time means anything.
void check_fixture(const std::vector<crypto::VerifierPath>& paths) {
  const Fixture& f = fixture();
  for (crypto::VerifierPath p : paths) {
    crypto::force_verifier_path_for_testing(p);
    crypto::VerifierCache keys;
    if (verify_record_signature(f.record) != f.key.public_key()) die(std::string("record refused on ") + path_name(p));
    if (verify_record_signature(f.record, keys) != f.key.public_key()) die("record refused through the cache");
    if (verify_record_signature(f.other_record, keys) != f.other_key.public_key()) die("second record refused");
    for (const Record& r : in_turn().many_authors) {
      if (!verify_record_signature(r, keys)) die("a record of the sixteen authors is refused");
    }
    for (const Record& r : in_turn().one_author) {
      if (verify_record_signature(r, keys) != f.key.public_key()) die("a record of the one author is refused");
    }
    Record tampered = f.record;
    tampered.time += 1;
    if (verify_record_signature(tampered, keys)) die(std::string("tampered record accepted on ") + path_name(p));
  }
  crypto::force_verifier_path_for_testing(std::nullopt);
  const uint8_t* sig = f.record.author.signature->sig.data();
  if (crypto_sign_verify_detached(sig, as_bytes(f.message).data(), f.message.size(), f.key.public_key().data()) != 0) {
    die("libsodium refuses the signing form");
  }
  for (size_t k = 0; k < kInTurn; ++k) {
    const std::string& message = in_turn().one_author_messages[k];
    if (crypto_sign_verify_detached(in_turn().one_author[k].author.signature->sig.data(), as_bytes(message).data(),
                                    message.size(), f.key.public_key().data()) != 0) {
      die("libsodium refuses a signing form of the one author");
    }
  }
  crypto::OpenSslPtr<EVP_PKEY> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.key.public_key().data(), 32));
  crypto::OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1 ||
      EVP_DigestVerify(ctx.get(), sig, 64, as_bytes(f.message).data(), f.message.size()) != 1) {
    die("OpenSSL refuses the signing form");
  }
  if (!crypto::decodes_as_point(f.key.public_key())) die("the key does not decode");
  if (f.key.sign(as_bytes(f.message)) != *reinterpret_cast<const crypto::Ed25519Signature*>(sig)) die("signatures differ");
}

}  // namespace

int main(int argc, char** argv) {
  // The libsodium path is benchmarked only where it is the one in use: a cofactored libsodium
  // never verifies here.
  std::vector<crypto::VerifierPath> paths;
  if (crypto::probed_verifier_path() == crypto::VerifierPath::Sodium) paths.push_back(crypto::VerifierPath::Sodium);
  paths.push_back(crypto::VerifierPath::OpenSsl);
  check_fixture(paths);
  std::printf("libsodium %s, %s; probed verifier path: %s; signing form %zu bytes\n", sodium_version_string(),
              OpenSSL_version(OPENSSL_VERSION), path_name(crypto::probed_verifier_path()), fixture().message.size());

  std::vector<Comparison> comparisons;
  for (crypto::VerifierPath p : paths) {
    const std::string name = path_name(p);
    benchmark::RegisterBenchmark(("verify_record/" + name).c_str(), bm_verify_record, p);
    benchmark::RegisterBenchmark(("verify_record_many_keys/" + name).c_str(), bm_verify_record_many_keys, p);
    benchmark::RegisterBenchmark(("verify_record_uncached/" + name).c_str(), bm_verify_record_uncached, p);
    comparisons.push_back({"verify_record/" + name, "raw_verify/" + name, 1.15, "verify record / library"});
    comparisons.push_back({"verify_record_many_keys/" + name, "raw_verify/" + name, 1.15, "16 authors / library"});
    comparisons.push_back({"verify_record_many_keys/" + name, "verify_record/" + name, 1.05, "16 authors / one"});
    comparisons.push_back({"verify_record_uncached/" + name, "raw_verify/" + name, 0, "no cache / library"});
  }
  if (crypto::probed_verifier_path() == crypto::VerifierPath::Sodium) {
    benchmark::RegisterBenchmark("raw_verify/sodium", bm_raw_verify_sodium);
  }
  benchmark::RegisterBenchmark("raw_verify/openssl", bm_raw_verify_openssl);
  benchmark::RegisterBenchmark("raw_verify_fresh_key/openssl", bm_raw_verify_openssl_fresh_key);
  comparisons.push_back({"verify_record_uncached/openssl", "raw_verify_fresh_key/openssl", 0,
                         "no cache / library, fresh key"});
  benchmark::RegisterBenchmark("decode_key", bm_decode_key);
  benchmark::RegisterBenchmark("signing_form", bm_signing_form);
  benchmark::RegisterBenchmark("sign_record", bm_sign_record);
  benchmark::RegisterBenchmark("raw_sign/sodium", bm_raw_sign);
  comparisons.push_back({"sign_record", "raw_sign/sodium", 1.10, "sign record / library"});

  return quillmar::bench::run_and_compare(argc, argv, comparisons, 15, /*per_second=*/true);
}
