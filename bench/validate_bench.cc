// Validation of a whole receipt, against the parts no validation can skip, in the same run: the
// strict read alone, the check-free simdjson walk of the same bytes, and SHA-256 of them. The
// receipt is generated here like a writer would: each subject completed, judged, followed by its
// Verdict and applied. Rounds of one Request, three Candidates and one Evaluation of each, until
// 10,000 records.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/full_walk.h"
#include "bench/ratio_report.h"

#include "core/crypto/digest.h"
#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/model/schema.h"
#include "core/receipt/receipt.h"
#include "core/receipt/validate.h"
#include "core/verify/evidence.h"
#include "core/verify/replay.h"

namespace {

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;
using quillmar::bench::die;
namespace od = simdjson::ondemand;

constexpr size_t kRecords = 10000;

verify::VerifierRules bench_rules() {
  verify::VerifierRules r;
  r.space = default_space_id();
  for (const SchemaInfo& s : known_schemas()) r.kind_schema_map.emplace(s.id, s.kind);
  r.author_roles = {{"alice", AuthorRole::User}, {"agent:planner-7", AuthorRole::Provider},
                    {"ci:runner-3", AuthorRole::Executor}};
  r.evidence_thresholds = {{RecordKind::Candidate, EvidenceClass::Reported},
                           {RecordKind::Evaluation, EvidenceClass::Reported},
                           {RecordKind::Selection, EvidenceClass::Inferred}};
  r.max_context_records = 200;
  return r;
}

// Writes a log the way the writer does, refusing to go on if any subject is rejected: the receipt
// must replay clean for its validation to be the whole work.
class LogMaker : public verify::EvidenceLookup {
 public:
  explicit LogMaker(verify::VerifierRules rules) : rules_(std::move(rules)) {}

  Digest32 add(std::string_view author, AuthorRole role, std::string_view schema, const Payload& payload,
               std::vector<Ref> refs) {
    Record r;
    r.space = rules_.space;
    r.thread = rules_.space;
    r.time = log_.size() + 1;
    r.author = {std::string(author), role, std::nullopt};
    r.schema = schema_id(schema);
    r.kind = find_schema(r.schema)->kind;
    auto bytes = payload_bytes(payload);
    if (!bytes) die(bytes.error().message);
    r.data.assign(bytes->begin(), bytes->end());
    r.refs = normalize_refs(std::move(refs));
    r.evidence = verify::derive_evidence(r.schema, r.refs, *this);
    if (auto st = seal(r); !st) die(st.error().message);
    index_.sync(log_);
    const verify::Judgement j = verify::judge(r, index_, rules_, state_);
    if (j) die("generated " + std::string(schema) + " rejected: " + std::string(name(*j)));
    auto verdict = verify::build_verdict(r, r.time + 1, j);
    if (!verdict) die(verdict.error().message);
    log_.push_back(r);
    log_.push_back(std::move(*verdict));
    index_.sync(std::span(log_).first(log_.size() - 1));
    if (auto st = verify::apply(state_, log_[log_.size() - 2], j, index_); !st) die(st.error().message);
    state_.applied_up_to = log_.back().time;
    return r.id;
  }

  const Record* find(const Digest32& id) const override { return index_.find(id); }
  bool in_good_standing(const Digest32& id) const override { return state_.live(id); }

  const std::vector<Record>& log() const { return log_; }

 private:
  verify::VerifierRules rules_;
  std::vector<Record> log_;
  verify::RecordIndex index_;
  verify::DerivedState state_;
};

std::string hex_text(size_t length, uint64_t seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(length, '0');
  for (size_t i = 0; i < length; ++i) s[i] = kHex[(seed * 2654435761u + i * 7) % 16];
  return s;
}

struct Fixture {
  std::string bytes;
  simdjson::padded_string padded;
  size_t records = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    const verify::VerifierRules rules = bench_rules();
    LogMaker m(rules);
    for (uint64_t round = 0; m.log().size() < kRecords; ++round) {
      RequestData req{"Fix the flaky fetch test in round " + std::to_string(round) +
                          ": retries collide with the rate limiter's window",
                      default_space_id(), {}, std::nullopt};
      const Digest32 request = m.add("alice", AuthorRole::User, "quillmar.request.v1", req, {});
      for (uint64_t c = 0; c < 3 && m.log().size() < kRecords; ++c) {
        CandidateData cand;
        cand.source.git = {GitAlgo::Sha1, hex_text(40, round * 3 + c), hex_text(40, round * 7 + c)};
        cand.note = "Back off exponentially in fetch_index() and cap attempts at " + std::to_string(c + 3) +
                    "; the 429 responses cluster within 200 ms";
        const Digest32 candidate =
            m.add("agent:planner-7", AuthorRole::Provider, "quillmar.candidate.v1", cand, {{RefType::Cause, request}});
        if (m.log().size() >= kRecords) break;
        EvaluationData eval{candidate, "tests/test_fetch.py passes 50 runs in a row",
                            "pytest -x --count=50 tests/test_fetch.py", OutcomeWord::Passed};
        m.add("ci:runner-3", AuthorRole::Executor, "quillmar.evaluation.v1", eval, {{RefType::Use, candidate}});
      }
    }
    Fixture f;
    auto bytes = receipt::serialize_receipt(receipt::export_receipt(m.log(), rules));
    if (!bytes) die(bytes.error().message);
    f.bytes = std::move(*bytes);
    f.padded = simdjson::padded_string(f.bytes);
    f.records = m.log().size();
    return f;
  }();
  return f;
}

void bm_validate(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto r = receipt::validate_receipt(f.bytes, {}, {});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void bm_read_receipt(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto r = receipt::read_receipt(f.bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void bm_full_walk(benchmark::State& state) {
  const Fixture& f = fixture();
  od::parser parser;
  for (auto _ : state) {
    uint64_t sink = bench::full_walk(parser, f.padded);
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void bm_sha256(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto d = crypto::sha256(f.bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const Fixture& f = fixture();
  const receipt::Report report = receipt::validate_receipt(f.bytes, {}, {});
  if (report.status != receipt::ReportStatus::Clean) die("generated receipt is not clean:\n" + receipt::render_text(report));
  std::printf("receipt: %zu records, %zu bytes\n", f.records, f.bytes.size());
  if (const char* path = std::getenv("QUILLMAR_BENCH_WRITE_RECEIPT")) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr || std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size()) die("cannot write receipt");
    std::fclose(out);
  }
  benchmark::RegisterBenchmark("validate", bm_validate)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("read_receipt", bm_read_receipt)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("full_walk", bm_full_walk)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("sha256", bm_sha256)->Unit(benchmark::kMillisecond);
  const std::vector<Comparison> comparisons = {
      {"validate", "read_receipt", 0, "validate / read alone"},
      {"validate", "full_walk", 0, "validate / full walk"},
      {"validate", "sha256", 0, "validate / sha256 of bytes"},
  };
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 9);
}
