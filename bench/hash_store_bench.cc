// Keeping the Merkle hashes of a log as its records arrive (anchor::HashStore), against its
// baselines in the same run:
// - a batch of 100 commits (LogWriter, on the work disk: the current directory, so run it from
//   build/), with the hashes of its 200 records appended to a store, against the same batch alone
//   (elapsed time: the batch's flush is part of its cost);
// - a signed checkpoint of 1,000,000 records from the store (the signer key parsed, the root taken,
//   the note signed: what Writer.checkpoint does), against the same checkpoint of a log of one
//   record;
// - the root of 1,000,000 records from the store, against the root of the whole tree built again
//   from the ids (what a checkpoint cost before the store).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "core/anchor/checkpoint.h"
#include "core/anchor/hash_store.h"
#include "core/anchor/merkle.h"
#include "core/anchor/note.h"
#include "core/builders/builders.h"
#include "core/log/log_writer.h"
#include "core/verify/default_rules.h"

namespace {

using namespace quillmar;

constexpr size_t kTreeLeaves = 1000000;
constexpr int kBatch = 100;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "hash_store_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Log {
  verify::VerifierRules rules;
  std::optional<log::LogWriter> writer;
  std::optional<log::TrackedState> state;
  anchor::HashStore hashes;
  std::filesystem::path dir;
};

Log& the_log() {
  static Log* log = [] {
    auto* l = new Log;
    verify::DefaultRulesArgs rules_args;
    rules_args.authors.emplace("agent", "provider");
    auto rules = verify::default_rules(rules_args);
    if (!rules) die(rules.error().message);
    l->rules = std::move(*rules);
    l->dir = std::filesystem::current_path() / ("hash_store_bench." + std::to_string(::getpid()));
    auto writer = log::LogWriter::open(l->dir, l->rules, uint64_t{1} << 32);
    if (!writer) die(writer.error().message);
    l->writer.emplace(std::move(*writer));
    auto state = l->writer->initial_state(l->rules);
    if (!state) die("the log does not verify");
    l->state.emplace(std::move(*state));
    return l;
  }();
  return *log;
}

void batch(bool keep_hashes) {
  Log& l = the_log();
  builders::CandidateArgs args;
  args.author = "agent";
  args.git_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  auto mark = l.writer->begin_batch();
  if (!mark) die(mark.error().message);
  for (int k = 0; k < kBatch; ++k) {
    const builders::LogView view{l.rules, *l.writer, l.state->get()};
    auto draft = builders::build_candidate(view, args);
    if (!draft) die(draft.error().message);
    auto outcome = l.writer->commit(*draft, l.rules, *l.state);
    if (!outcome) die(outcome.error().message);
    if (keep_hashes) {
      const auto records = l.writer->records();
      for (size_t i = l.hashes.size(); i < records.size(); ++i) l.hashes.append(records[i].id);
    }
  }
  if (auto st = l.writer->end_batch(*mark, *l.state); !st) die(st.error().message);
  if (!keep_hashes) {
    // Kept in step outside the timing's subject: the next batch with hashes appends only its own.
    const auto records = l.writer->records();
    for (size_t i = l.hashes.size(); i < records.size(); ++i) l.hashes.append(records[i].id);
  }
}

void bm_batch(benchmark::State& state) {
  for (auto _ : state) batch(false);
}

void bm_batch_with_hashes(benchmark::State& state) {
  for (auto _ : state) batch(true);
}

const std::vector<Digest32>& tree_ids() {
  static const std::vector<Digest32> ids = [] {
    std::vector<Digest32> out(kTreeLeaves);
    std::mt19937_64 rng(7);
    for (Digest32& id : out) {
      for (size_t i = 0; i < 32; i += 8) {
        const uint64_t v = rng();
        std::memcpy(id.data() + i, &v, 8);
      }
    }
    return out;
  }();
  return ids;
}

const anchor::HashStore& store_of(size_t n) {
  static std::map<size_t, anchor::HashStore> stores;
  auto [it, made] = stores.try_emplace(n);
  if (made) {
    for (size_t i = 0; i < n; ++i) it->second.append(tree_ids()[i]);
  }
  return it->second;
}

const std::string& key_text() {
  static const std::string text = anchor::generate_key("bench.example/log")->signer;
  return text;
}

void checkpoint_of(benchmark::State& state, size_t n) {
  const anchor::HashStore& store = store_of(n);
  for (auto _ : state) {
    auto signer = anchor::NoteSigner::parse(key_text());
    const anchor::Checkpoint checkpoint{signer->name(), store.size(), store.root(), {}};
    auto note = anchor::sign_checkpoint(checkpoint, *signer);
    benchmark::DoNotOptimize(note);
  }
}

void bm_checkpoint_1m(benchmark::State& state) { checkpoint_of(state, kTreeLeaves); }
void bm_checkpoint_1(benchmark::State& state) { checkpoint_of(state, 1); }

// The hashing a batch of 100 commits adds: 200 records appended to a store.
void bm_append_200(benchmark::State& state) {
  anchor::HashStore store;
  const auto& ids = tree_ids();
  size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2 * kBatch; ++i) store.append(ids[at++ % ids.size()]);
    if (store.size() > 4 * kTreeLeaves) {
      state.PauseTiming();
      store.truncate(0);
      state.ResumeTiming();
    }
  }
}

void bm_store_root_1m(benchmark::State& state) {
  const anchor::HashStore& store = store_of(kTreeLeaves);
  for (auto _ : state) benchmark::DoNotOptimize(store.root());
}

void bm_tree_root_1m(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anchor::MerkleTree::from_ids(tree_ids()).root());
}

}  // namespace

int main(int argc, char** argv) {
  the_log();
  store_of(kTreeLeaves);
  store_of(1);
  benchmark::RegisterBenchmark("batch_100", bm_batch)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("batch_100_keeping_hashes", bm_batch_with_hashes)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("append_200", bm_append_200)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("checkpoint_1m", bm_checkpoint_1m)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("checkpoint_1", bm_checkpoint_1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("store_root_1m", bm_store_root_1m)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("tree_root_1m", bm_tree_root_1m)->Unit(benchmark::kMillisecond);
  const std::vector<bench::Comparison> comparisons = {
      {"batch_100_keeping_hashes", "batch_100", 1.02, "a batch of 100 commits keeping the Merkle hashes / without"},
      {"checkpoint_1m", "checkpoint_1", 1.1, "a signed checkpoint of 1,000,000 records / of 1 record"},
      {"append_200", "batch_100", 0, "the hashing of a batch's 200 records / the batch of 100 commits"},
      {"store_root_1m", "tree_root_1m", 0, "the root of 1,000,000 records from the store / the tree built again"},
  };
  const int status = bench::run_and_compare(argc, argv, comparisons, 15, false, true);
  std::filesystem::remove_all(the_log().dir);
  return status;
}
