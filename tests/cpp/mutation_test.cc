// Mutated inputs for every strict reader: whatever the bytes, a reader either refuses them with a
// message or yields a value that writes back canonically and reads back as itself. Run under the
// sanitizers, this is also where a reader that reads past its input or skips a value shows up.
#include <gtest/gtest.h>

#include <random>

#include "core/json/canonical_text.h"
#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/model/schema.h"
#include "core/verify/rules.h"

namespace quillmar {
namespace {

using namespace model;

// Replaces, inserts or deletes a few bytes, preferring pieces of JSON that reach deeper code.
std::string mutate(std::string text, std::mt19937_64& rng) {
  static const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "-0", "1e400",
                                       "18446744073709551616", "0.5", "\"a\"", "256", "-1", "\\u0000", "\xff",
                                       " ", "\"Candidate\"", "[0]"};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = rng() % text.size();
    const std::string& piece = pieces[rng() % std::size(pieces)];
    switch (rng() % 3) {
      case 0: text.replace(at, 1 + rng() % 4, piece); break;
      case 1: text.insert(at, piece); break;
      default: text.erase(at, 1 + rng() % 8); break;
    }
  }
  return text;
}

Record sample_record() {
  Record r;
  r.space = default_space_id();
  r.thread = r.space;
  r.time = 7;
  r.author = Author{"agent", AuthorRole::Provider, Signature{std::string(64, 'b'), std::vector<uint8_t>(64, 3)}};
  r.kind = RecordKind::Retraction;
  r.schema = schema_id("quillmar.retraction.v1");
  const std::string payload = R"({"reason":"wrong","target_id":[1,2,3]})";
  r.data.assign(payload.begin(), payload.end());
  r.refs = {{RefType::Cause, Digest32{}}, {RefType::Use, default_space_id()}};
  r.evidence = EvidenceClass::Reported;
  EXPECT_TRUE(seal(r));
  return r;
}

TEST(Mutation, Records) {
  std::mt19937_64 rng(1);
  const std::string valid = *canonical_record(sample_record(), RecordForm::Stored);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = mutate(valid, rng);
    auto r = parse_record(text);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << text;
      continue;
    }
    ++accepted;
    auto written = canonical_record(*r, RecordForm::Stored);
    if (!written) continue;  // e.g. a time beyond the safe range: no canonical form, no id
    auto again = parse_record(*written);
    ASSERT_TRUE(again) << *written;
    EXPECT_EQ(*again, *r) << text;
  }
  EXPECT_GT(accepted, 0);
}

TEST(Mutation, Payloads) {
  std::mt19937_64 rng(2);
  const std::pair<std::string_view, std::string> valid[] = {
      {"quillmar.selection.v1",
       R"({"considered":[[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]],"objective":"o","outcome":{"selected":{"candidates":[]}},"rationale":null})"},
      {"quillmar.evaluation.v1",
       R"({"candidate":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2],"criterion":"c","outcome":{"scored":{"scale":3,"value":-12}},"procedure":null})"},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"a":[1,2.5,{"b":null}],"c":"d"},"request_id":[3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3],"scope":[4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4]})"},
  };
  int ok = 0;
  for (int i = 0; i < 6000; ++i) {
    const auto& [schema, text] = valid[i % std::size(valid)];
    const std::string data = mutate(text, rng);
    auto r = check_payload(schema_id(schema), std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << data;
      continue;
    }
    // A payload that passes is its own canonical form.
    ++ok;
    EXPECT_EQ(*payload_bytes(*r), data);
  }
  EXPECT_GT(ok, 0);
}

TEST(Mutation, RulesAndFreeFormText) {
  std::mt19937_64 rng(3);
  const std::string valid =
      R"({"space":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"kind_schema_map":[[[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"Request"]],"signature_required_kinds":["Candidate"],"author_keys":{"a":[[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2]]},"author_roles":{"a":"User"},"admin_retraction_actors":[],"allowed_summary_types":["Lesson"],"evidence_thresholds":{"Request":"Reported"},"max_context_records":5})";
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = mutate(valid, rng);
    auto rules = verify::parse_rules(text);
    if (rules) {
      ++parsed;
      auto again = verify::parse_rules(verify::canonical_rules(*rules));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *rules) << text;
    }
    // Any text: canonical bytes are their own canonical form.
    auto canon = json::canonicalize_text(text);
    if (canon) {
      auto twice = json::canonicalize_text(*canon);
      ASSERT_TRUE(twice) << *canon;
      EXPECT_EQ(*twice, *canon);
    }
  }
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace quillmar
