// Validation of a whole receipt, against the parts no validation can skip, in the same run: the
// strict read alone, the check-free simdjson walk of the same bytes, SHA-256 of them, and the floor:
// simdjson's first pass over the receipt (its structural index) plus SHA-256 of every record's
// canonical content form (what recomputing the ids hashes). The receipt is generated here like a
// writer would (bench/log_maker.h): each subject completed, judged, followed by its Verdict and
// applied. Rounds of one Request, three Candidates and one Evaluation of each, until 10,000
// records: the evolution mix of bench/tools/make_receipt.
//
// Before those, the scaling: validation of a receipt of the same mix ten times as large (about
// 44 MB) against one of about 4.4 MB, best CPU time of several calls of each in turn in this
// process, with the page faults of every call counted (a reader that gives its memory back faults
// it in again on the next call of the same size). The second call is shown apart: the allocator
// may still be settling its thresholds after the first.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/log_maker.h"
#include "bench/full_walk.h"
#include "bench/receipt_timing.h"
#include "bench/ratio_report.h"

#include "core/crypto/digest.h"
#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/model/schema.h"
#include "core/receipt/receipt.h"
#include "core/receipt/receipt_read_paths.h"
#include "core/validation/validate.h"
#include "core/verify/evidence.h"
#include "core/verify/replay.h"

namespace {

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;
using quillmar::bench::die;
namespace od = simdjson::ondemand;

constexpr size_t kRecords = 10000;

struct Fixture {
  std::string bytes;
  simdjson::padded_string padded;
  size_t records = 0;
  std::vector<std::string> content_forms;  // each record's canonical content form, hashed for its id
};

// The evolution mix up to `records` records: the receipt's bytes and, when asked, each record's
// content form.
Fixture make_fixture(size_t records, bool content_forms) {
  bench::LogMaker m;
  for (uint64_t round = 0; m.size() < records; ++round) m.evolution_round(round);
  Fixture f;
  f.records = m.size();
  if (content_forms) {
    for (const model::Record& r : m.records()) {
      auto form = model::canonical_record(r, model::RecordForm::Content);
      if (!form) die(form.error().message);
      f.content_forms.push_back(std::move(*form));
    }
  }
  f.bytes = m.take_receipt();
  f.padded = simdjson::padded_string(f.bytes);
  return f;
}

const Fixture& fixture() {
  static const Fixture f = make_fixture(kRecords, true);
  return f;
}

// The floor of a validation: the structural index of the whole receipt, and every record id's hash.
void bm_floor(benchmark::State& state) {
  const Fixture& f = fixture();
  od::parser parser;
  for (auto _ : state) {
    od::document doc;
    if (parser.iterate(f.padded).get(doc)) die("the first pass failed");  // runs the first pass whole
    benchmark::DoNotOptimize(doc);
    for (const std::string& form : f.content_forms) {
      auto d = crypto::sha256(form);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

uint64_t minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<uint64_t>(u.ru_minflt);
}

// The calling thread's CPU time: other work on the machine does not count.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Validation of the 44 MB receipt against the 4.4 MB one: the best CPU time of `calls` calls of
// each, taken in turn, and the page faults of each call after the first; the strict read alone
// beside it, to show which part grows faster than the bytes.
void scaling(int calls) {
  const Fixture small = make_fixture(3'380, false);
  const Fixture large = make_fixture(33'800, false);
  struct Side {
    const Fixture& f;
    double best = 1e300, best_read = 1e300;
    uint64_t second_faults = 0, most_faults = 0;  // the second call's; the most of any call after it
  } sides[] = {{small}, {large}};
  for (int call = 0; call < calls; ++call) {
    for (Side& side : sides) {
      const uint64_t faults = minor_faults();
      double start = thread_seconds();
      const receipt::Report r = validation::validate_receipt(side.f.bytes, {}, {});
      side.best = std::min(side.best, thread_seconds() - start);
      if (r.status != receipt::ReportStatus::Clean) die("a scaling receipt is not clean");
      if (call == 1) side.second_faults = minor_faults() - faults;
      if (call > 1) side.most_faults = std::max(side.most_faults, minor_faults() - faults);
      start = thread_seconds();
      auto read = receipt::read_receipt(side.f.bytes);
      side.best_read = std::min(side.best_read, thread_seconds() - start);
      if (!read) die("a scaling receipt does not read");
    }
  }
  for (const Side& side : sides) {
    const double mb = side.f.bytes.size() / 1e6;
    std::printf("scaling: %zu records, %.1f MB: validate best %.2f ms CPU (%.2f ms per MB), page faults on the second "
                "call %llu, on any later one at most %llu; read alone best %.2f ms (%.2f ms per MB)\n",
                side.f.records, mb, side.best * 1e3, side.best * 1e3 / mb,
                static_cast<unsigned long long>(side.second_faults), static_cast<unsigned long long>(side.most_faults),
                side.best_read * 1e3, side.best_read * 1e3 / mb);
  }
  const double ratio = sides[1].best / sides[0].best;
  const double size_ratio = static_cast<double>(large.bytes.size()) / static_cast<double>(small.bytes.size());
  std::printf("scaling: validate 44 MB / validate 4.4 MB = %.2f for %.2fx the bytes (target <= 10.5: %s); read alone "
              "%.2f\n\n",
              ratio, size_ratio, ratio <= 10.5 ? "met" : "MISSED", sides[1].best_read / sides[0].best_read);
}

void bm_validate(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto r = validation::validate_receipt(f.bytes, {}, {});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void bm_read_receipt(benchmark::State& state) { bench::time_read_receipt(state, fixture().bytes); }
// The two ways of reading a receipt (core/receipt/receipt_read_paths.h), on the same padded bytes.
template <bool kByRecords>
void bm_read_path(benchmark::State& state) {
  const Fixture& f = fixture();
  const json::PaddedText text{std::string_view(f.padded.data(), f.padded.size())};
  for (auto _ : state) {
    if constexpr (kByRecords) {
      auto r = receipt::read_receipt_by_records(text);
      if (!r) die("the receipt is not read by records");
      benchmark::DoNotOptimize(r);
    } else {
      auto r = receipt::read_receipt_whole(text);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void bm_full_walk(benchmark::State& state) { bench::time_full_walk(state, fixture().padded); }
void bm_sha256(benchmark::State& state) { bench::time_sha256(state, fixture().bytes); }

}  // namespace

int main(int argc, char** argv) {
  // QUILLMAR_BENCH_SCALING_CALLS sets the calls of each size (11); 0 leaves the scaling out.
  const char* calls = std::getenv("QUILLMAR_BENCH_SCALING_CALLS");
  if (const int n = calls != nullptr ? std::atoi(calls) : 11; n > 0) scaling(n);
  const Fixture& f = fixture();
  const receipt::Report report = validation::validate_receipt(f.bytes, {}, {});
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
  benchmark::RegisterBenchmark("floor", bm_floor)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("read_whole", bm_read_path<false>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("read_by_records", bm_read_path<true>)->Unit(benchmark::kMillisecond);
  const std::vector<Comparison> comparisons = {
      {"validate", "floor", 1.8, "validate / (first pass + ids' SHA)"},
      {"validate", "read_receipt", 0, "validate / read alone"},
      {"read_by_records", "read_whole", 0, "read by records / read whole"},
      {"validate", "full_walk", 0, "validate / full walk"},
      {"validate", "sha256", 0, "validate / sha256 of bytes"},
  };
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 9);
}
