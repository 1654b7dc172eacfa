// Lineage queries on long runs, against a fresh replay of the same log in the same run. The log is
// generated like a writer would write it: an agent improving one fix step by step (each step a
// continuation of the last chosen candidate, evaluated and chosen in turn), with a side candidate
// considered and dropped at every step and a derivation from the last two steps every tenth step.
// Every candidate's line of descent therefore reaches back to the first root, and q2 of that root
// lists every candidate of the log: the worst case, and the one where computing every candidate's
// descent (q2 as first written) is quadratic.
//
// Compared: building the query context (replay, derived state, payloads, lineage graph) with a
// fresh replay; q2 on a context its owner keeps, and on a fresh one; q2 at 20,000 records with q2 at
// 5,000 (linear growth is 4x); and at 5,000 records, q2 with q2 by every candidate's descent.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/ratio_report.h"

#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/model/schema.h"
#include "core/queries/queries.h"
#include "core/verify/evidence.h"
#include "core/verify/replay.h"

namespace {

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;
using quillmar::bench::die;

verify::VerifierRules bench_rules() {
  verify::VerifierRules r;
  r.space = default_space_id();
  for (const SchemaInfo& s : known_schemas()) r.kind_schema_map.emplace(s.id, s.kind);
  r.author_roles = {{"alice", AuthorRole::User}, {"agent:planner-7", AuthorRole::Provider},
                    {"ci:runner-3", AuthorRole::Executor}};
  r.max_context_records = 200;
  return r;
}

// Writes a log the way the writer does, refusing to go on if any subject is rejected.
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
  std::vector<Record> records;
  verify::VerifierRules rules;
  Digest32 first_root{};
  size_t candidates = 0;
};

const Fixture& fixture(size_t size) {
  static std::map<size_t, Fixture> made;
  if (auto it = made.find(size); it != made.end()) return it->second;
  Fixture f;
  f.rules = bench_rules();
  LogMaker m(f.rules);
  const auto candidate = [&](CandidateBasis basis, std::optional<Digest32> parent, uint64_t seed, std::vector<Ref> refs) {
    CandidateData c;
    c.source.git = {GitAlgo::Sha1, hex_text(40, seed), hex_text(40, seed * 7 + 1)};
    c.basis = basis;
    c.parent = parent;
    c.note = "Back off exponentially in fetch_index(), attempt " + std::to_string(seed);
    ++f.candidates;
    return m.add("agent:planner-7", AuthorRole::Provider, "quillmar.candidate.v1", c, std::move(refs));
  };
  const auto evaluation = [&](const Digest32& c) {
    EvaluationData e{c, "tests/test_fetch.py passes 50 runs in a row", "pytest -x --count=50", OutcomeWord::Passed};
    return m.add("ci:runner-3", AuthorRole::Executor, "quillmar.evaluation.v1", e, {{RefType::Use, c}});
  };
  const Digest32 request = m.add("alice", AuthorRole::User, "quillmar.request.v1",
                                 RequestData{"Fix the flaky fetch test", default_space_id(), {}, std::nullopt}, {});
  Digest32 current = candidate(CandidateBasis::Root, std::nullopt, 1, {{RefType::Cause, request}});
  Digest32 previous = current;
  f.first_root = current;
  for (uint64_t step = 2; m.log().size() + 12 <= size; ++step) {
    const Digest32 side = candidate(CandidateBasis::Root, std::nullopt, step * 1000, {{RefType::Cause, request}});
    const Digest32 e = evaluation(current);
    SelectionData s{"ship the fetch fix", {current, side}, std::vector<Digest32>{current}, std::nullopt};
    const Digest32 sel = m.add("agent:planner-7", AuthorRole::Provider, "quillmar.selection.v1", s,
                               {{RefType::Use, e}, {RefType::Require, current}});
    const Digest32 next = candidate(CandidateBasis::Continuation, current, step, {{RefType::Cause, sel}});
    if (step % 10 == 0 && m.log().size() + 12 <= size) {
      candidate(CandidateBasis::Derivation, std::nullopt, step * 1000 + 1, {{RefType::Cause, next}, {RefType::Cause, previous}});
    }
    previous = current;
    current = next;
  }
  f.records = m.log();
  return made.emplace(size, std::move(f)).first->second;
}

const queries::QueryContext& kept_context(size_t size) {
  static std::map<size_t, queries::QueryContext> kept;
  if (auto it = kept.find(size); it != kept.end()) return it->second;
  auto ctx = queries::QueryContext::build(fixture(size).records, fixture(size).rules);
  if (!ctx) die(ctx.error().message());
  return kept.emplace(size, std::move(*ctx)).first->second;
}

void bm_replay(benchmark::State& state, size_t size) {
  const Fixture& f = fixture(size);
  for (auto _ : state) {
    auto out = verify::replay(f.records, f.rules);
    benchmark::DoNotOptimize(out);
  }
}

void bm_context(benchmark::State& state, size_t size) {
  const Fixture& f = fixture(size);
  for (auto _ : state) {
    auto ctx = queries::QueryContext::build(f.records, f.rules);
    benchmark::DoNotOptimize(ctx);
  }
}

void bm_descendants_kept(benchmark::State& state, size_t size) {
  const queries::QueryContext& ctx = kept_context(size);
  const Digest32 root = fixture(size).first_root;
  for (auto _ : state) {
    auto answer = queries::descendants(ctx, root);
    benchmark::DoNotOptimize(answer);
  }
}

void bm_descendants_fresh(benchmark::State& state, size_t size) {
  const Fixture& f = fixture(size);
  for (auto _ : state) {
    auto ctx = queries::QueryContext::build(f.records, f.rules);
    auto answer = queries::descendants(*ctx, f.first_root);
    benchmark::DoNotOptimize(answer);
  }
}

// q2 by its first definition: every accepted candidate's descent, looked through for the target.
void bm_descendants_by_descents(benchmark::State& state, size_t size) {
  const queries::QueryContext& ctx = kept_context(size);
  const Digest32 root = fixture(size).first_root;
  for (auto _ : state) {
    size_t found = 0;
    for (size_t pos = 0; pos < ctx.size(); ++pos) {
      const Record& r = ctx.at(pos);
      if (r.kind != RecordKind::Candidate || !ctx.accepted(pos) || r.id == root) continue;
      auto line = queries::descent(ctx, r.id);
      found += line->find(crypto::to_lower_hex(root)) != std::string::npos;
    }
    benchmark::DoNotOptimize(found);
  }
}

void bm_descent_kept(benchmark::State& state, size_t size) {
  const queries::QueryContext& ctx = kept_context(size);
  const Digest32 last = ctx.at(ctx.size() - 2).id;
  for (auto _ : state) {
    auto answer = queries::descent(ctx, last);
    benchmark::DoNotOptimize(answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr size_t kSizes[] = {5000, 20000};
  for (size_t size : kSizes) {
    const Fixture& f = fixture(size);
    const queries::QueryContext& ctx = kept_context(size);
    const auto answer = queries::descendants(ctx, f.first_root);
    if (!answer) die(answer.error().message());
    std::printf("log of %zu records: %zu candidates; q2 of the first root answers %zu bytes\n", f.records.size(),
                f.candidates, answer->size());
    const std::string n = "/" + std::to_string(size);
    const auto unit = benchmark::kMillisecond;
    benchmark::RegisterBenchmark(("replay" + n).c_str(), bm_replay, size)->Unit(unit);
    benchmark::RegisterBenchmark(("context" + n).c_str(), bm_context, size)->Unit(unit);
    benchmark::RegisterBenchmark(("q2_kept" + n).c_str(), bm_descendants_kept, size)->Unit(unit);
    benchmark::RegisterBenchmark(("q2_fresh" + n).c_str(), bm_descendants_fresh, size)->Unit(unit);
    benchmark::RegisterBenchmark(("q1_kept" + n).c_str(), bm_descent_kept, size)->Unit(unit);
  }
  benchmark::RegisterBenchmark("q2_by_descents/5000", bm_descendants_by_descents, size_t{5000})->Unit(benchmark::kMillisecond);
  std::vector<Comparison> comparisons;
  for (size_t size : kSizes) {
    const std::string n = "/" + std::to_string(size);
    comparisons.push_back({"context" + n, "replay" + n, 1.5, "context / fresh replay"});
    comparisons.push_back({"q2_fresh" + n, "replay" + n, 1.6, "q2, fresh context / replay"});
    comparisons.push_back({"q2_kept" + n, "replay" + n, 0.25, "q2, kept context / replay"});
    comparisons.push_back({"q1_kept" + n, "replay" + n, 0.25, "q1 longest line, kept / replay"});
  }
  comparisons.push_back({"q2_kept/20000", "q2_kept/5000", 5.0, "q2 at 20,000 / at 5,000"});
  comparisons.push_back({"replay/20000", "replay/5000", 0, "replay at 20,000 / at 5,000"});
  comparisons.push_back({"q2_by_descents/5000", "q2_kept/5000", 0, "q2 by every descent / q2"});
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 7);
}
