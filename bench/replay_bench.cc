// Replay of generated logs (bench/log_mix.h), against what no replay can avoid, measured in the
// same run:
//   scaling        replay of a 100,000-record log against replay of a 10,000-record log of the
//                  same mix: at most 11x (no quadratic path);
//   against ids    parsing every stored record and replaying the log, against parsing every
//                  stored record and recomputing its id (parse, canonicalise, hash): at most 1.5x;
//   signed         replay of the signed log against replay of the unsigned log plus one Ed25519
//                  verification per signed record: at most 1.1x.
// Peak heap of replaying the 100,000-record log is printed beside the log's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/log_mix.h"
#include "bench/ratio_report.h"
#include "core/crypto/ed25519.h"
#include "core/model/record.h"
#include "core/model/signature.h"
#include "core/verify/replay.h"

// ---- heap accounting: allocations made while one replay runs, to find its peak ----
// Counting is switched on only around that replay, so that the timed benchmarks pay nothing for it.

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  if (!g_counting.load(std::memory_order_relaxed)) return p;
  const int64_t size = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t live = g_live.fetch_add(size) + size;
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new[](size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void* operator new(size_t n, std::align_val_t a) {
  return counted(std::aligned_alloc(static_cast<size_t>(a), (n + static_cast<size_t>(a) - 1) & ~(static_cast<size_t>(a) - 1)));
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

using namespace quillmar;
using quillmar::bench::Comparison;
using quillmar::bench::die;
using quillmar::bench::LogMix;

constexpr size_t kSmall = 10'000;
constexpr size_t kLarge = 100'000;

// A log as it is stored: the records, and each one's stored form (a frame's bytes).
struct Log {
  std::vector<model::Record> records;
  std::vector<std::string> frames;
  verify::VerifierRules rules;
  size_t bytes = 0;
};

Log make_log(size_t records, bool sign) {
  LogMix mix(sign);
  mix.grow_to(records);
  Log log;
  log.records = mix.records();
  log.rules = mix.rules();
  for (const model::Record& r : log.records) {
    auto stored = model::canonical_record(r, model::RecordForm::Stored);
    if (!stored) die(stored.error().message);
    log.bytes += stored->size();
    log.frames.push_back(std::move(*stored));
  }
  const verify::ReplayOutcome o = verify::replay(log.records, log.rules);
  if (o.failed) die("the generated log does not replay: " + std::string(model::name(*o.reason)));
  return log;
}

const Log& log_of(size_t records, bool sign = false) {
  static std::map<std::pair<size_t, bool>, Log> logs;
  auto it = logs.find({records, sign});
  if (it == logs.end()) it = logs.emplace(std::pair{records, sign}, make_log(records, sign)).first;
  return it->second;
}

std::vector<model::Record> parse_all(const Log& log) {
  std::vector<model::Record> out;
  out.reserve(log.frames.size());
  for (const std::string& frame : log.frames) {
    auto r = model::parse_record(frame);
    if (!r) die(r.error().message);
    out.push_back(std::move(*r));
  }
  return out;
}

void replay_only(benchmark::State& state, size_t records) {
  const Log& log = log_of(records);
  for (auto _ : state) {
    auto o = verify::replay(log.records, log.rules);
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.records.size()));
}

void ids_only(benchmark::State& state, size_t records) {
  const Log& log = log_of(records);
  for (auto _ : state) {
    for (const model::Record& r : log.records) {
      auto id = model::record_id(r);
      benchmark::DoNotOptimize(id);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.records.size()));
}

void parse_and_replay(benchmark::State& state, size_t records) {
  const Log& log = log_of(records);
  for (auto _ : state) {
    const std::vector<model::Record> parsed = parse_all(log);
    auto o = verify::replay(parsed, log.rules);
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.records.size()));
}

void parse_and_ids(benchmark::State& state, size_t records) {
  const Log& log = log_of(records);
  for (auto _ : state) {
    const std::vector<model::Record> parsed = parse_all(log);
    for (const model::Record& r : parsed) {
      auto id = model::record_id(r);
      benchmark::DoNotOptimize(id);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.records.size()));
}

// What a signed record's verification costs the library alone: the strict check of the signature
// over its signing-form bytes, made ready beforehand.
struct Verification {
  Digest32 key;
  std::array<uint8_t, 64> sig;
  std::string message;
};

std::vector<Verification> verifications_of(const Log& log) {
  std::vector<Verification> out;
  for (const model::Record& r : log.records) {
    if (!r.author.signature) continue;
    Verification v;
    v.key = *crypto::parse_lower_hex32(r.author.signature->key_id);
    std::copy_n(r.author.signature->sig.begin(), 64, v.sig.begin());
    v.message = *model::canonical_record(r, model::RecordForm::Signing);
    out.push_back(std::move(v));
  }
  return out;
}

void signed_replay(benchmark::State& state) {
  const Log& log = log_of(kSmall, true);
  for (auto _ : state) {
    auto o = verify::replay(log.records, log.rules);
    benchmark::DoNotOptimize(o);
  }
}

void unsigned_replay_and_verifications(benchmark::State& state) {
  const Log& unsigned_log = log_of(kSmall, false);
  static const std::vector<Verification> checks = verifications_of(log_of(kSmall, true));
  for (auto _ : state) {
    auto o = verify::replay(unsigned_log.records, unsigned_log.rules);
    benchmark::DoNotOptimize(o);
    crypto::VerifierCache verifiers;  // as a replay holds one verifier per key
    for (const Verification& v : checks) {
      const std::span<const uint8_t> message(reinterpret_cast<const uint8_t*>(v.message.data()), v.message.size());
      const crypto::Ed25519Verifier* verifier = verifiers.find(v.key);
      if (verifier == nullptr || !verifier->verify(v.sig, message)) die("a signature of the mix does not verify");
    }
  }
}

void report_memory() {
  const Log& log = log_of(kLarge);
  size_t record_heap = 0;
  for (const model::Record& r : log.records) {
    record_heap += sizeof(model::Record) + r.data.capacity() + r.refs.capacity() * sizeof(model::Ref);
  }
  g_live.store(0);
  g_peak.store(0);
  g_counting.store(true);
  {
    auto o = verify::replay(log.records, log.rules);
    benchmark::DoNotOptimize(o);
  }
  g_counting.store(false);
  const size_t peak = static_cast<size_t>(g_peak.load());
  std::printf("log of %zu records: %.1f MB stored (frames), about %.1f MB as records in memory; "
              "replay's peak heap beyond them: %.1f MB (%.0f bytes a record)\n",
              log.records.size(), log.bytes / 1e6, record_heap / 1e6, peak / 1e6,
              static_cast<double>(peak) / log.records.size());
}

}  // namespace

BENCHMARK_CAPTURE(replay_only, 10k, kSmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(replay_only, 100k, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ids_only, 10k, kSmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_and_replay, 10k, kSmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_and_ids, 10k, kSmall)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_and_replay, 100k, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_and_ids, 100k, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(signed_replay)->Unit(benchmark::kMillisecond);
BENCHMARK(unsigned_replay_and_verifications)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Logs are made before timing starts, and each is checked to replay cleanly.
  for (bool sign : {false, true}) log_of(kSmall, sign);
  log_of(kLarge);
  report_memory();
  return quillmar::bench::run_and_compare(
      argc, argv,
      {
          {"replay_only/100k", "replay_only/10k", 11.0, "replay 100k / 10k records"},
          {"parse_and_replay/10k", "parse_and_ids/10k", 1.5, "parse+replay / parse+ids"},
          {"parse_and_replay/100k", "parse_and_ids/100k", 1.5, "parse+replay / parse+ids"},
          {"replay_only/10k", "ids_only/10k", 0, "replay / ids (records parsed)"},
          {"signed_replay", "unsigned_replay_and_verifications", 1.1, "signed / unsigned+verify"},
      },
      9);
}
