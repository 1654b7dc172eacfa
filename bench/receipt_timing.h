// The timing loops of the benchmarks that read whole receipts: the strict read, the check-free
// walk of the same bytes and SHA-256 of them, each counting the bytes it went through. Include only
// in benchmarks compiled with the reader's simdjson flags (bench/CMakeLists.txt).
#pragma once

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <string>

#include "bench/full_walk.h"
#include "core/crypto/digest.h"
#include "core/receipt/receipt.h"

namespace quillmar::bench {

inline void time_read_receipt(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto r = receipt::read_receipt(bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

inline void time_full_walk(benchmark::State& state, const simdjson::padded_string& padded) {
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    uint64_t sink = full_walk(parser, padded);
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded.size()));
}

inline void time_sha256(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto d = crypto::sha256(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace quillmar::bench
