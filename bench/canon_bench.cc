// Canonicalisation of a JSON text in memory against the least work any reader of it must do (the
// check-free full walk, bench/full_walk.h) over the same bytes: what json::canonicalize_text adds to
// reading, without the file and process costs that bench/canon_cli.py measures end to end.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/fixtures.h"
#include "bench/full_walk.h"
#include "bench/ratio_report.h"
#include "core/json/canonical.h"
#include "core/json/canonical_text.h"
#include "core/json/json_reader.h"

namespace {

using quillmar::bench::die;

using namespace quillmar;
using namespace quillmar::json;

// A list of record-like objects as a tool writes them: keys in no particular order, ", " and ": "
// between items, byte arrays as arrays of small integers, strings, booleans, null and safe integers.
// The same shape as canon_cli.py's document, about `target` bytes.
std::string record_like_document(size_t target) {
  std::mt19937_64 rng(20240611);
  auto below = [&](uint64_t n) { return rng() % n; };
  std::string out = "[";
  auto bytes = [&](size_t n) {
    out += '[';
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(below(256));
    }
    out += ']';
  };
  static const char* kKinds[] = {"Request", "Action", "Response", "Result", "Candidate", "Evaluation"};
  static const char* kWords[] = {"retry", "index", "fetch", "cache", "plan", "patch", "test", "deploy"};
  while (out.size() < target) {
    if (out.size() > 1) out += ", ";
    out += "{\"time\": " + std::to_string(1600000000000000 + below(200000000000000));
    out += ", \"space\": ";
    bytes(32);
    out += ", \"thread\": ";
    bytes(32);
    out += std::string(", \"kind\": \"") + kKinds[below(6)] + "\"";
    out += std::string(", \"author\": {\"type\": \"Provider\", \"id\": \"agent:") + kWords[below(8)] + "\", \"signature\": ";
    if (below(2)) {
      out += "{\"sig\": ";
      bytes(64);
      out += ", \"key_id\": \"9f2c4e1ab07d3c55e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e\"}";
    } else {
      out += "null";
    }
    out += "}, \"schema\": ";
    bytes(32);
    out += ", \"data\": ";
    bytes(below(600));
    out += ", \"refs\": [";
    const size_t refs = below(4);
    for (size_t i = 0; i < refs; ++i) {
      out += i > 0 ? ", " : "";
      out += "{\"type\": \"Cause\", \"target\": ";
      bytes(32);
      out += "}";
    }
    out += "], \"evidence\": \"Reported\", \"id\": ";
    bytes(32);
    out += std::string(", \"note\": \"") + kWords[below(8)] + " " + kWords[below(8)] + "\"";
    out += std::string(", \"retracted\": ") + (below(10) == 0 ? "true" : "false");
    out += ", \"sequence\": " + std::to_string(static_cast<int64_t>(below(uint64_t{1} << 53)) - (int64_t{1} << 52));
    out += "}";
  }
  out += "]";
  return out;
}

struct Fixture {
  std::string text;
  simdjson::padded_string padded;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.text = record_like_document(size_t{4} << 20);
    x.padded = simdjson::padded_string(x.text);
    return x;
  }();
  return f;
}

void bm_canonicalize_text(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto out = json::canonicalize_text(text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void bm_full_walk(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    uint64_t sink = quillmar::bench::full_walk(parser, fixture().padded);
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().text.size()));
}

// The streaming canonicaliser must agree with the value route (parse, then write) on this text.
void check_fixture() {
  auto streamed = json::canonicalize_text(fixture().text);
  if (!streamed) die("canonicalize_text refuses the document: " + streamed.error().message);
  auto value = json::parse_json(fixture().text);
  if (!value) die("parse_json refuses the document: " + value.error().message);
  auto written = json::canonical_json(*value);
  if (!written || *written != *streamed) die("canonicalize_text and canonical_json(parse_json) disagree");
}

}  // namespace

int main(int argc, char** argv) {
  check_fixture();
  std::printf("document: %zu bytes of record-like objects\n", fixture().text.size());
  benchmark::RegisterBenchmark("canonicalize_text", bm_canonicalize_text);
  benchmark::RegisterBenchmark("full_walk", bm_full_walk);
  const std::vector<quillmar::bench::Comparison> comparisons = {
      {"canonicalize_text", "full_walk", 0, "canonicalize_text / full walk"}};
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 15);
}
