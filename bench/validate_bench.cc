// Validation of a whole receipt, against the parts no validation can skip, in the same run: the
// strict read alone, the check-free simdjson walk of the same bytes, and SHA-256 of them. The
// receipt is generated here like a writer would (bench/log_maker.h): each subject completed,
// judged, followed by its Verdict and applied. Rounds of one Request, three Candidates and one
// Evaluation of each, until 10,000 records: the evolution mix of bench/tools/make_receipt.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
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
};

const Fixture& fixture() {
  static const Fixture f = [] {
    bench::LogMaker m;
    for (uint64_t round = 0; m.size() < kRecords; ++round) m.evolution_round(round);
    Fixture f;
    f.records = m.size();
    f.bytes = m.take_receipt();
    f.padded = simdjson::padded_string(f.bytes);
    return f;
  }();
  return f;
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
void bm_full_walk(benchmark::State& state) { bench::time_full_walk(state, fixture().padded); }
void bm_sha256(benchmark::State& state) { bench::time_sha256(state, fixture().bytes); }

}  // namespace

int main(int argc, char** argv) {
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
  const std::vector<Comparison> comparisons = {
      {"validate", "read_receipt", 0, "validate / read alone"},
      {"validate", "full_walk", 0, "validate / full walk"},
      {"validate", "sha256", 0, "validate / sha256 of bytes"},
  };
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 9);
}
