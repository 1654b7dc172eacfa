// What the benchmarks share: stopping on a fixture that does not hold, and the typical Candidate
// payload the record benchmarks measure.
#pragma once

#include <errno.h>  // program_invocation_short_name

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/canonical.h"
#include "core/json/json_value.h"

namespace quillmar::bench {

// A benchmark whose fixture is wrong measures nothing: it stops with the reason.
[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

// What an agent proposing a fix writes: 356 bytes of canonical JSON.
inline std::vector<uint8_t> candidate_payload() {
  using json::JsonArray;
  using json::JsonObject;
  json::JsonValue payload = json::JsonObject{
      {"approach", "Patch the retry loop in fetch_index() to back off exponentially and cap attempts at 5"},
      {"confidence", 0.82},
      {"estimated_cost", json::JsonObject{{"tokens", uint64_t{1840}}, {"usd", 0.0213}}},
      {"files", json::JsonArray{"src/fetch.py", "tests/test_fetch.py"}},
      {"plan_step", uint64_t{3}},
      {"rationale", "The 429 responses cluster within 200 ms; a fixed 50 ms sleep retries into the same window."},
      {"requires_approval", false},
  };
  auto bytes = json::canonical_json(payload);
  if (!bytes) die(bytes.error().message);
  return {bytes->begin(), bytes->end()};
}

}  // namespace quillmar::bench
