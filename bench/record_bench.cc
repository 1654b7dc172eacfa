// Record hot paths, each against the least work that could replace it, measured in the same run:
//   record id     against SHA-256 alone over the same canonical content bytes;
//   strict parse  against a check-free simdjson walk that reads every value of the same stored bytes.
// Each pair is timed as many interleaved repetitions; the ratio of their medians is what we judge.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fixtures.h"
#include "bench/full_walk.h"
#include "bench/ratio_report.h"

#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/json/json_value.h"
#include "core/model/record.h"
#include "core/model/schema.h"

namespace {

using quillmar::bench::die;
using quillmar::bench::candidate_payload;

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;
using quillmar::bench::full_walk;
namespace od = simdjson::ondemand;

// Fixed labels give fixed digests, so every run builds the same records.
Digest32 label_digest(std::string_view label) { return crypto::sha256(label); }

// Builds a sealed Candidate with three refs and the shared payload. When is_signed, the author
// also carries a signature: key_id is the lower hex of one label digest, and sig is two label
// digests placed end to end. A failed seal ends the program.
Record typical_record(bool is_signed) {
  Record r;
  r.space = default_space_id();
  r.thread = label_digest("thread: fix flaky fetch");
  r.time = 1718036400123456;  // microseconds since the epoch
  r.author.id = "agent:planner-7";
  r.author.type = AuthorRole::Provider;
  if (is_signed) {
    Signature s;
    s.key_id = crypto::to_lower_hex(label_digest("signer public key"));
    const Digest32 a = label_digest("sig R"), b = label_digest("sig S");
    s.sig.assign(a.begin(), a.end());
    s.sig.insert(s.sig.end(), b.begin(), b.end());
    r.author.signature = s;
  }
  r.kind = RecordKind::Candidate;
  r.schema = schema_id("quillmar.candidate.v1");
  r.data = candidate_payload();
  r.refs = normalize_refs({{RefType::Cause, label_digest("request")},
                           {RefType::Use, label_digest("observation")},
                           {RefType::Require, label_digest("approval")}});
  r.evidence = EvidenceClass::Reported;
  if (auto st = seal(r); !st) die(st.error().message);
  return r;
}

// Holds one record and its canonical forms, derived once so the timed loops do only the work under
// test.
struct Fixture {
  Record record;
  std::string content;  // canonical content form: what the id hashes
  std::string stored;   // canonical stored form: what a log holds
  // This is a padded copy of stored, which the simdjson walk reads.
  simdjson::padded_string stored_padded;
};

Fixture make_fixture(bool is_signed) {
  Fixture f;
  f.record = typical_record(is_signed);
  // The content form is what record_id hashes; the stored form is what parse_record reads.
  // check_fixtures confirms both before any timing.
  f.content = *canonical_record(f.record, RecordForm::Content);
  f.stored = *canonical_record(f.record, RecordForm::Stored);
  f.stored_padded = simdjson::padded_string(f.stored);
  return f;
}

// Both statics are built on the first call, whichever variant it asks for, and kept for the run.
// main's check_fixtures makes that first call, so neither is built while timing.
const Fixture& fixture(bool is_signed) {
  static const Fixture unsigned_fixture = make_fixture(false);
  static const Fixture signed_fixture = make_fixture(true);
  return is_signed ? signed_fixture : unsigned_fixture;
}

// ---- record id -------------------------------------------------------------------------------

void bm_record_id(benchmark::State& state, bool is_signed) {
  const Record& r = fixture(is_signed).record;
  for (auto _ : state) {
    auto id = record_id(r);
    benchmark::DoNotOptimize(id);
  }
  // Counts content-form bytes, the same bytes sha256_only hashes, so both report throughput over
  // one input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture(is_signed).content.size()));
}

void bm_sha256_only(benchmark::State& state, bool is_signed) {
  const std::string& bytes = fixture(is_signed).content;
  for (auto _ : state) {
    auto d = crypto::sha256(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// ---- strict parse ----------------------------------------------------------------------------

void bm_parse_record(benchmark::State& state, bool is_signed) {
  const Fixture& f = fixture(is_signed);
  for (auto _ : state) {
    auto r = parse_record(f.stored);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.stored.size()));
}

void bm_full_walk(benchmark::State& state, bool is_signed) {
  const Fixture& f = fixture(is_signed);
  // The parser is reused across iterations, so only the first one pays for its buffers, as the
  // parser in time_full_walk does.
  od::parser parser;
  for (auto _ : state) {
    uint64_t sink = full_walk(parser, f.stored_padded);
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.stored.size()));
}

// Both sides of each comparison must do what they claim before their times mean anything.
void check_fixtures() {
  for (bool is_signed : {false, true}) {
    const Fixture& f = fixture(is_signed);
    // The id must be SHA-256 of the content form. Otherwise record id against sha256 alone would
    // compare different work.
    if (crypto::sha256(f.content) != f.record.id) die("record id is not the hash of the content form");
    auto parsed = parse_record(f.stored);
    if (!parsed) die("stored form does not parse: " + parsed.error().message);
    if (*parsed != f.record) die("stored form does not parse back to the record");
    od::parser parser;
    od::document doc;
    // get writes the document and returns an error code, which is nonzero when simdjson rejects
    // the bytes.
    if (parser.iterate(f.stored_padded).get(doc)) die("simdjson refuses the stored form");
    // full_walk returns zero when it read nothing, which would make the baseline meaningless.
    if (full_walk(parser, f.stored_padded) == 0) die("full walk read nothing");
  }
}

}  // namespace

int main(int argc, char** argv) {
  check_fixtures();
  std::printf("record sizes: content form %zu / %zu bytes, stored form %zu / %zu bytes (unsigned / signed), "
              "payload %zu bytes\n",
              fixture(false).content.size(), fixture(true).content.size(), fixture(false).stored.size(),
              fixture(true).stored.size(), fixture(false).record.data.size());

  std::vector<Comparison> comparisons;
  // Each of the eight registered benchmarks runs 21 interleaved repetitions.
  constexpr int kRepetitions = 21;
  for (bool is_signed : {false, true}) {
    const std::string variant = is_signed ? "signed" : "unsigned";
    // Row 0 pairs record_id with sha256_only, and row 1 pairs parse_record with full_walk. Adding
    // the variant gives names such as record_id/signed. run_and_compare shows the text after '/'
    // in its variant column.
    const std::string pairs[2][2] = {{"record_id/", "sha256_only/"}, {"parse_record/", "full_walk/"}};
    // The trailing is_signed is passed to the benchmark function after its State.
    benchmark::RegisterBenchmark((pairs[0][0] + variant).c_str(), bm_record_id, is_signed);
    benchmark::RegisterBenchmark((pairs[0][1] + variant).c_str(), bm_sha256_only, is_signed);
    benchmark::RegisterBenchmark((pairs[1][0] + variant).c_str(), bm_parse_record, is_signed);
    benchmark::RegisterBenchmark((pairs[1][1] + variant).c_str(), bm_full_walk, is_signed);
    // Record id may take at most 1.30 times SHA-256 alone; the next line lets strict parse take at
    // most 2.00 times the full walk.
    comparisons.push_back({pairs[0][0] + variant, pairs[0][1] + variant, 1.30, "record id / sha256 alone"});
    comparisons.push_back({pairs[1][0] + variant, pairs[1][1] + variant, 2.00, "strict parse / full walk"});
  }

  // Command-line flags come after the defaults run_and_compare inserts and override them.
  return quillmar::bench::run_and_compare(argc, argv, comparisons, kRepetitions);
}
