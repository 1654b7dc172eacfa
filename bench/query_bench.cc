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
#include "bench/log_maker.h"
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
  bench::LogMaker m;
  f.rules = m.rules();
  const auto candidate = [&](CandidateBasis basis, std::optional<Digest32> parent, uint64_t seed, std::vector<Ref> refs) {
    CandidateData c;
    c.source.git = {GitAlgo::Sha1, bench::hex_text(40, seed), bench::hex_text(40, seed * 7 + 1)};
    c.basis = basis;
    c.parent = parent;
    c.note = "Back off exponentially in fetch_index(), attempt " + std::to_string(seed);
    ++f.candidates;
    return m.add("agent:planner-7", c, std::move(refs), "quillmar.candidate.v1");
  };
  const auto evaluation = [&](const Digest32& c) {
    EvaluationData e{c, "tests/test_fetch.py passes 50 runs in a row", "pytest -x --count=50", OutcomeWord::Passed};
    return m.add("ci:runner-3", e, {{RefType::Use, c}}, "quillmar.evaluation.v1");
  };
  const Digest32 request =
      m.add("alice", RequestData{"Fix the flaky fetch test", default_space_id(), {}, std::nullopt}, {}, "quillmar.request.v1");
  Digest32 current = candidate(CandidateBasis::Root, std::nullopt, 1, {{RefType::Cause, request}});
  Digest32 previous = current;
  f.first_root = current;
  for (uint64_t step = 2; m.size() + 12 <= size; ++step) {
    const Digest32 side = candidate(CandidateBasis::Root, std::nullopt, step * 1000, {{RefType::Cause, request}});
    const Digest32 e = evaluation(current);
    SelectionData s{"ship the fetch fix", {current, side}, std::vector<Digest32>{current}, std::nullopt};
    const Digest32 sel =
        m.add("agent:planner-7", s, {{RefType::Use, e}, {RefType::Require, current}}, "quillmar.selection.v1");
    const Digest32 next = candidate(CandidateBasis::Continuation, current, step, {{RefType::Cause, sel}});
    if (step % 10 == 0 && m.size() + 12 <= size) {
      candidate(CandidateBasis::Derivation, std::nullopt, step * 1000 + 1, {{RefType::Cause, next}, {RefType::Cause, previous}});
    }
    previous = current;
    current = next;
  }
  f.records = m.records();
  return made.emplace(size, std::move(f)).first->second;
}

const queries::QueryContext& kept_context(size_t size) {
  static std::map<size_t, queries::QueryContext> kept;
  if (auto it = kept.find(size); it != kept.end()) return it->second;
  auto ctx = queries::QueryContext::build(fixture(size).records, fixture(size).rules);
  if (!ctx) die(ctx.error().message);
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
    if (!answer) die(answer.error().message);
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
