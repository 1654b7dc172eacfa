// Reading a whole receipt, against the least work any reader of the same bytes must do, in the
// same run: a check-free simdjson walk that reads every value. The receipt is generated here: a
// log of 10,000 records (subjects with a typical Candidate payload, each followed by its Verdict),
// about 12 MB of canonical JSON.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/full_walk.h"
#include "bench/receipt_timing.h"
#include "bench/ratio_report.h"

#include "core/crypto/digest.h"
#include "core/model/record.h"
#include "core/model/schema.h"
#include "core/receipt/receipt.h"

namespace {

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;
using quillmar::bench::die;
namespace od = simdjson::ondemand;

// Counts subjects and verdicts together: the loop in fixture adds them in pairs, so 10,000 gives
// 5,000 of each.
constexpr size_t kRecords = 10000;

// Builds and seals one Candidate at `time`. Its Cause ref is `previous`, and its Use ref is the
// SHA-256 of the time's decimal text, so each subject's refs differ. A failed seal ends the
// program through die.
Record subject_at(uint64_t time, const Digest32& previous) {
  Record r;
  r.space = default_space_id();
  r.thread = r.space;
  r.time = time;
  r.author = {"agent:planner-7", AuthorRole::Provider, std::nullopt};
  r.kind = RecordKind::Candidate;
  r.schema = schema_id("quillmar.candidate.v1");
  r.data = bench::candidate_payload();
  r.refs = normalize_refs({{RefType::Cause, previous}, {RefType::Use, crypto::sha256(std::to_string(time))}});
  r.evidence = EvidenceClass::Reported;
  if (auto st = seal(r); !st) die(st.error().message);
  return r;
}

// Builds and seals the Verdict accepting `subject`. It shares the subject's space and thread,
// comes one time step later, and has one Cause ref to the id set when the subject was sealed.
Record verdict_of(const Record& subject) {
  static const std::string data = R"({"reason":null,"result":"Accept"})";
  Record v;
  v.space = subject.space;
  v.thread = subject.thread;
  v.time = subject.time + 1;
  v.author = {"verifier", AuthorRole::Verifier, std::nullopt};
  v.kind = RecordKind::Verdict;
  v.schema = schema_id("quillmar.verdict.v1");
  v.data.assign(data.begin(), data.end());
  v.refs = {{RefType::Cause, subject.id}};
  v.evidence = EvidenceClass::Deterministic;
  if (auto st = seal(v); !st) die(st.error().message);
  return v;
}

struct Fixture {
  std::string bytes;
  simdjson::padded_string padded;
  receipt::Receipt receipt;
};

const Fixture& fixture() {
  // This is built once, on the first call, and kept for the run. main calls check_fixture first,
  // so generating the log is never timed.
  static const Fixture f = [] {
    Fixture f;
    verify::VerifierRules rules;
    rules.space = default_space_id();
    rules.kind_schema_map[schema_id("quillmar.candidate.v1")] = RecordKind::Candidate;
    rules.author_roles["agent:planner-7"] = AuthorRole::Provider;
    rules.max_context_records = 200;
    std::vector<Record> log;
    log.reserve(kRecords);
    Digest32 previous{};
    // Subjects get odd times (1, 3, 5, …) and each verdict the next even one. After each pair,
    // previous holds the verdict's id, so each later subject names the preceding verdict as its
    // Cause.
    while (log.size() < kRecords) {
      log.push_back(subject_at(log.size() + 1, previous));
      log.push_back(verdict_of(log.back()));
      previous = log.back().id;
    }
    f.receipt = receipt::export_receipt(log, rules);
    auto bytes = receipt::serialize_receipt(f.receipt);
    if (!bytes) die(bytes.error().message);
    f.bytes = std::move(*bytes);
    // The padded copy gives simdjson the padding its parser may read past the end.
    f.padded = simdjson::padded_string(f.bytes);
    return f;
  }();
  return f;
}

void bm_read_receipt(benchmark::State& state) { bench::time_read_receipt(state, fixture().bytes); }
void bm_full_walk(benchmark::State& state) { bench::time_full_walk(state, fixture().padded); }
void bm_sha256(benchmark::State& state) { bench::time_sha256(state, fixture().bytes); }

// Both sides must be sound before their times mean anything. The strict read must succeed and
// equal the exported receipt, and the walk must read something.
void check_fixture() {
  const Fixture& f = fixture();
  auto back = receipt::read_receipt(f.bytes);
  if (!back) die("generated receipt does not read: " + back.error().message);
  if (*back != f.receipt) die("generated receipt does not read back to itself");
  od::parser parser;
  if (bench::full_walk(parser, f.padded) == 0) die("full walk read nothing");
}

}  // namespace

int main(int argc, char** argv) {
  check_fixture();
  std::printf("receipt: %zu records, %zu bytes\n", fixture().receipt.records.size(), fixture().bytes.size());
  benchmark::RegisterBenchmark("read_receipt", bm_read_receipt)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("full_walk", bm_full_walk)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sha256", bm_sha256)->Unit(benchmark::kMillisecond);
  // read_receipt may take at most twice the full walk's median. The sha256 line has target 0, so
  // its ratio is printed but not judged. No name has a '/', so the variant column stays empty.
  const std::vector<Comparison> comparisons = {
      {"read_receipt", "full_walk", 2.00, "read_receipt / full walk"},
      {"read_receipt", "sha256", 0, "read_receipt / sha256 of bytes"},
  };
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 9);
}
