// Payload reading: strict read of a record's payload bytes into its typed value plus the canonical
// check (written back, compared byte for byte), against the full walk of the same bytes.
//
// Each pair is timed as many interleaved repetitions; the ratio of their medians is what we judge.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/fixtures.h"
#include "bench/full_walk.h"
#include "bench/ratio_report.h"
#include "core/model/payload.h"
#include "core/model/schema.h"

namespace {

using quillmar::bench::die;

using namespace quillmar;
using namespace quillmar::model;
using quillmar::bench::Comparison;
using quillmar::bench::full_walk;
namespace od = simdjson::ondemand;

Digest32 digest(uint8_t seed) {
  Digest32 d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return d;
}

struct Fixture {
  std::string name;
  Digest32 schema;
  std::string bytes;  // canonical payload bytes, as a record's data holds them
  simdjson::padded_string padded;
};

// A manifest-bound continuation with two artifacts and a note, as an agent proposes it.
Fixture candidate_fixture() {
  CandidateData c;
  c.source.git = {GitAlgo::Sha1, "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "9fceb02d0ae598e95dc970b74767f19372d61af8"};
  c.source.manifest_hash = digest(3);
  c.source.binding = BindingMode::Manifest;
  c.basis = CandidateBasis::Continuation;
  c.parent = digest(4);
  c.note = "Retry with jittered backoff; the fixed 50 ms sleep retried into the same 429 window.";
  c.artifacts = std::vector<ArtifactRef>{
      {"git-tree-sha1", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", std::nullopt},
      {"sha256-bytes", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "build.log"}};
  auto bytes = payload_bytes(c);
  if (!bytes) die(bytes.error().message);
  return {"candidate", schema_id("quillmar.candidate.v1"), *bytes, simdjson::padded_string(*bytes)};
}

// An external action with a few free-form parameters, doubles among them.
Fixture action_fixture() {
  ActionData a;
  a.request_id = digest(1);
  a.action_class = "http.request";
  a.scope = digest(2);
  a.exec_mode = ExecMode::External;
  a.params = json::JsonObject{
      {"method", "POST"},
      {"url", "https://api.example.com/v1/deployments"},
      {"timeout_s", 2.5},
      {"retries", uint64_t{3}},
      {"headers", json::JsonObject{{"content-type", "application/json"}, {"x-request-id", "7f3c2a"}}},
      {"body", json::JsonObject{{"service", "checkout"}, {"replicas", uint64_t{4}}, {"canary", true},
                          {"weights", json::JsonArray{0.1, 0.2, 0.7}}}},
  };
  auto bytes = payload_bytes(a);
  if (!bytes) die(bytes.error().message);
  return {"action", schema_id("quillmar.action.v1"), *bytes, simdjson::padded_string(*bytes)};
}

const Fixture& fixture(int which) {
  static const Fixture fixtures[] = {candidate_fixture(), action_fixture()};
  return fixtures[which];
}

void bm_check_payload(benchmark::State& state, int which) {
  const Fixture& f = fixture(which);
  const auto data = std::span(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size());
  for (auto _ : state) {
    auto r = check_payload(f.schema, data);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

void bm_full_walk(benchmark::State& state, int which) {
  const Fixture& f = fixture(which);
  od::parser parser;
  for (auto _ : state) {
    uint64_t sink = full_walk(parser, f.padded);
    benchmark::DoNotOptimize(sink);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}

// Both sides must do what they claim before their times mean anything.
void check_fixtures() {
  for (int which : {0, 1}) {
    const Fixture& f = fixture(which);
    const auto data = std::span(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size());
    auto r = check_payload(f.schema, data);
    if (!r) die(f.name + " payload does not pass its check: " + r.error().message);
    od::parser parser;
    if (full_walk(parser, f.padded) == 0) die("full walk read nothing");
  }
}

}  // namespace

int main(int argc, char** argv) {
  check_fixtures();
  std::printf("payload sizes: candidate %zu bytes, action %zu bytes\n", fixture(0).bytes.size(),
              fixture(1).bytes.size());
  std::vector<Comparison> comparisons;
  for (int which : {0, 1}) {
    const std::string subject = "check_payload/" + fixture(which).name;
    const std::string baseline = "full_walk/" + fixture(which).name;
    benchmark::RegisterBenchmark(subject.c_str(), bm_check_payload, which);
    benchmark::RegisterBenchmark(baseline.c_str(), bm_full_walk, which);
    comparisons.push_back({subject, baseline, 3.0, "read + canonical check / full walk"});
  }
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 21);
}
