/*
 * Tests the model's payload reading, checking and writing for every schema. Loose example texts
 * must read and write back to the bytes the generic canonicaliser makes. Each member left out must
 * fail according to its declared manner, and a table of hand-written cases pins the exact outcome
 * and message. The same first fault must be reported by both checker and writer, and random
 * mutations must either fail with a message or already be canonical. Helpers expand "#N" into a
 * 32-byte digest array, fold check_payload into three outcomes, and walk member paths of parsed
 * JSON.
 */
#include "core/model/payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core/json/canonical.h"
#include "core/json/canonical_text.h"
#include "core/json/json_reader.h"
#include "core/model/schema.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {
namespace {

// Replaces each "#N" (N a digit) with a 32-byte array of the byte N.
std::string expand(std::string text) {
  // The search restarts from the front after each replacement, because the text has shifted. It
  // ends because the inserted array holds no '#'.
  for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#')) {
    const char n = text[at + 1];
    std::string arr = "[";
    // The separator goes before every element but the first. "#3" becomes "[3,3,...,3]" with 32
    // entries and no trailing comma.
    for (int i = 0; i < 32; ++i) arr += (i ? "," : "") + std::string(1, n);
    // Length 2 removes both the '#' and its digit.
    text.replace(at, 2, arr + "]");
  }
  return text;
}

using testing::as_bytes;

// The three outcomes of the payload check, as the tables below state them.
enum class PayloadCheck { Ok, UnknownSchema, Invalid };
// The payload is set only for Ok and the message only for Invalid; UnknownSchema carries neither.
struct CheckOutcome {
  PayloadCheck status;
  std::optional<Payload> payload;
  std::string message;
};
// ErrorCode::Unknown is the one code mapped to UnknownSchema. Every other error, whether a read
// failure or a canonical mismatch, folds into Invalid and keeps its message for the tables to
// compare.
CheckOutcome check(const Digest32& schema, std::span<const uint8_t> data) {
  auto r = check_payload(schema, data);
  if (r) return {PayloadCheck::Ok, std::move(*r), {}};
  if (r.error().code == ErrorCode::Unknown) return {PayloadCheck::UnknownSchema, std::nullopt, {}};
  return {PayloadCheck::Invalid, std::nullopt, r.error().message};
}

// schema is a name, turned into a digest by schema_id or into a payload type by payload_type_of.
struct Example {
  std::string_view schema;
  std::string json;  // any member order and spacing; "#N" stands for a digest
};

// One payload of every schema, written loosely: reading it and writing it back must give the
// canonical bytes that the generic canonicaliser makes of the same text.
const Example kExamples[] = {
    {"quillmar.request.v1",
     R"({"scope":#1,"objective":"ship it","attachments":[{"path":"a.txt","content":"x"}],"parent_request_id":null})"},
    {"quillmar.request.v1", R"({"objective":"o","scope":#1,"attachments":[],"parent_request_id":#2})"},
    {"quillmar.requirement.v1",
     R"({"key":"k1","description":"d","required":true,"expected_evidence":null,"provenance":"user_authored"})"},
    {"quillmar.requirement.v1",
     R"({"provenance":"derived","key":"k","description":"","required":false,"expected_evidence":"a test"})"},
    {"quillmar.candidate.v1",
     R"({"source":{"git":{"algo":"sha1","tree":"abc","commit":null},"manifest_hash":null,"binding":"reported"},
         "basis":"root","parent":null,"note":null})"},
    {"quillmar.candidate.v1",
     R"({"source":{"binding":"manifest","manifest_hash":#3,"git":{"commit":"c0","tree":"t","algo":"sha256"}},
         "basis":"continuation","parent":#4,"note":"n",
         "artifacts":[{"scheme":"sha256-bytes","digest":"ab","name":null},{"scheme":"x","digest":"cd","name":""}]})"},
    {"quillmar.candidate.v1",
     R"({"source":{"git":{"algo":"sha1","tree":"abc","commit":null},"manifest_hash":null,"binding":"reported"},
         "basis":"derivation","parent":null,"note":null,"artifacts":[]})"},
    {"quillmar.evaluation.v1", R"({"candidate":#1,"criterion":" ","procedure":null,"outcome":"passed"})"},
    {"quillmar.evaluation.v1",
     R"({"outcome":{"scored":{"value":-5,"scale":0}},"candidate":#1,"criterion":"c","procedure":"p"})"},
    {"quillmar.evaluation.v2",
     R"({"candidate":#1,"criterion":"c","procedure":null,"outcome":"blocked",
         "evaluator":{"id":"ci","version":null,"procedure_hash":#5,"input_hash":null},
         "basis":"declared","evidence":[{"scheme":"s","digest":"00","name":"n"}],"requirements":[#6,#7]})"},
    {"quillmar.evaluation.attested.v1",
     R"({"candidate":#1,"criterion":"c","procedure":null,"outcome":{"scored":{"value":9007199254740991,"scale":12}},
         "evaluator":{"id":"ci","version":"1","procedure_hash":null,"input_hash":#2},
         "basis":"recomputed","evidence":[],"requirements":[]})"},
    {"quillmar.selection.v1", R"({"objective":"pick","considered":[#1,#2],"outcome":"none","rationale":null})"},
    {"quillmar.selection.v1",
     R"({"objective":"pick","considered":[#1],"outcome":{"selected":{"candidates":[#1]}},"rationale":"best"})"},
    {"quillmar.retraction.v1", R"({"target_id":#9,"reason":"wrong"})"},
    {"quillmar.verdict.v1", R"({"result":"Accept","reason":null})"},
    {"quillmar.verdict.v1", R"({"result":"Reject","reason":"RequirementInvalid"})"},
    {"quillmar.action.v1",
     R"({"request_id":#1,"action_class":"shell","scope":#2,"exec_mode":"External",
         "params":{"z":[1.5,-2,null,true],"a":{"b":"c"},"n":1e-7}})"},
    {"quillmar.response.v1", R"({"request_id":#1,"content":"hi","turn_index":4294967295,"closes_request":true})"},
    {"quillmar.result.v1", R"({"action_id":#1,"status":"Success","output":"ok"})"},
    {"quillmar.result.external_receipt.v1",
     R"({"action_id":#1,"status":"Failure","output":"","artifacts":[{"scheme":"a","digest":"01","name":null}]})"},
    {"quillmar.result.effect_confirmation.v1", R"({"action_id":#1,"status":"Success","output":"ok","artifacts":[]})"},
    {"quillmar.summary.v1", R"({"summary_type":"StateSnapshot","subject":#1,"scope":#2,"claim_payload":[0,255,7]})"},
    {"quillmar.approval.v1",
     R"({"target_action":null,"action_class":null,"scope":#1,"actor_id":null,"expiry":null})"},
    {"quillmar.approval.v1",
     R"({"target_action":#2,"action_class":"deploy","scope":#1,"actor_id":"bot","expiry":9007199254740991})"},
    {"quillmar.capability.v1", R"({"actor_id":"a","action_class":"c","scope":#1,"mode":"Ask","expiry":7})"},
    {"quillmar.usage.v1",
     R"({"actor":"a","used_record":#1,"consuming_record":#2,"role":"input","outcome":"NoChange"})"},
    {"quillmar.refusal.v1", R"({"target_id":#1,"target_kind":"VerifiedEffect","reason_code":"Refused"})"},
    {"quillmar.refusal.v1", R"({"target_id":#1,"target_kind":"Action","reason_code":null})"},
    {"quillmar.plan.v1",
     R"({"request_id":#1,"status":"running","tasks":[
         {"id":"t1","description":"look","kind":"inspect","tool_hint":null,"inputs_from":[],"produces":null,
          "done_when":"tool_success","status":"pending","result_record_id":null,"depends_on":[],
          "on_failure":"continue"},
         {"id":"t2","description":"write","kind":"write","tool_hint":"ed","inputs_from":["t1"],"produces":"file",
          "done_when":"final_response","status":"done","result_record_id":#3,"depends_on":["t1"],
          "on_failure":"ask_user"}]})"},
};

// How each member of each schema's payload is stated, member paths written "a.b" and "list[].c";
// every member not listed here is required. Members holding free-form or tagged values are opaque:
// what is inside them is not a member of the payload.
struct Manners {
  // Member paths that may be null, that may be left out entirely, or whose inside the walk does
  // not enter.
  std::set<std::string> nullable, omittable, opaque;
};
// The map is built once, on the first call. The two local Manners are copied into it for schemas
// that share rules.
const std::map<std::string_view, Manners>& payload_manners() {
  // Shared by evaluation.v2 and evaluation.attested.v1. The evaluator's optional fields and
  // evidence names are nullable, nothing is omittable, and outcome is opaque because it holds a
  // word or a tagged object.
  const Manners evaluation_v2 = {{"procedure", "evaluator.version", "evaluator.procedure_hash", "evaluator.input_hash",
                                  "evidence[].name"},
                                 {},
                                 {"outcome"}};
  // Shared by the three result schemas: the artifacts list may be absent as a whole, and each
  // artifact's name may be null.
  const Manners result = {{"artifacts[].name"}, {"artifacts"}, {}};
  // A schema mapped to {} has every member required, so each member left out must report a missing
  // field.
  static const std::map<std::string_view, Manners> manners = {
      {"quillmar.request.v1", {{"parent_request_id"}, {}, {}}},
      {"quillmar.requirement.v1", {{"expected_evidence"}, {}, {}}},
      {"quillmar.candidate.v1",
       {{"parent", "note", "source.manifest_hash", "source.git.commit", "artifacts[].name"}, {"artifacts"}, {}}},
      {"quillmar.evaluation.v1", {{"procedure"}, {}, {"outcome"}}},
      {"quillmar.evaluation.v2", evaluation_v2},
      {"quillmar.evaluation.attested.v1", evaluation_v2},
      {"quillmar.selection.v1", {{"rationale"}, {}, {"outcome"}}},
      {"quillmar.retraction.v1", {}},
      {"quillmar.verdict.v1", {{"reason"}, {}, {}}},
      {"quillmar.action.v1", {{}, {}, {"params"}}},
      {"quillmar.response.v1", {}},
      {"quillmar.result.v1", result},
      {"quillmar.result.external_receipt.v1", result},
      {"quillmar.result.effect_confirmation.v1", result},
      {"quillmar.summary.v1", {}},
      {"quillmar.approval.v1", {{"target_action", "action_class", "actor_id", "expiry"}, {}, {}}},
      {"quillmar.capability.v1", {{"expiry"}, {}, {}}},
      {"quillmar.usage.v1", {}},
      {"quillmar.refusal.v1", {{"reason_code"}, {}, {}}},
      {"quillmar.plan.v1", {{"tasks[].tool_hint", "tasks[].produces", "tasks[].result_record_id"}, {}, {}}},
  };
  return manners;
}

// Calls `each(path, object, member index)` for every member of every structure in `v`: the
// payload's own members, those of nested structures, and those of the first element of a list of
// structures.
void for_each_member_path(json::JsonValue& v, const std::string& prefix, const Manners& manners,
                          const std::function<void(const std::string&, json::JsonObject&, size_t)>& each) {
  // Strings, numbers, null and non-object list elements have no members and end the recursion.
  if (v.type() != json::JsonValue::Type::Object) return;
  json::JsonObject& members = v.as_object();
  for (size_t i = 0; i < members.size(); ++i) {
    // Paths grow with the prefix. For a candidate, "source" leads to "source.git" and then
    // "source.git.commit".
    const std::string path = prefix + members[i].first;
    // The callback runs before descending, so an outer member is reported before its own members.
    each(path, members, i);
    // An opaque member is still reported itself; only its contents are skipped.
    if (manners.opaque.contains(path)) continue;
    json::JsonValue& value = members[i].second;
    // Only the first element of a non-empty list is entered, so "artifacts[].name" is visited once
    // per list. An empty list contributes just its own path.
    if (value.type() == json::JsonValue::Type::Array && !value.as_array().empty()) {
      for_each_member_path(value.as_array()[0], path + "[].", manners, each);
    } else {
      for_each_member_path(value, path + ".", manners, each);
    }
  }
}

// A payload with one member left out: a required member is reported missing by name; a nullable
// one reads as null, which is not what the bytes say, so the canonical check refuses it; an
// omittable one reads as absent, and the bytes are canonical.
TEST(Payload, EachMemberLeftOutFailsInItsManner) {
  // covered checks every schema was exercised; the three counters show each manner was actually
  // reached.
  std::set<std::string_view> covered;
  int nullable = 0, required = 0, omittable = 0;
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.schema);
    const Manners& manners = payload_manners().at(e.schema);
    covered.insert(e.schema);
    // Canonicalising first means removing a single member leaves the rest in canonical order, so
    // the missing member is the only thing wrong with the bytes.
    auto text = json::canonicalize_text(expand(e.json));
    ASSERT_TRUE(text) << text.error().message;
    auto original = json::parse_json(*text);
    ASSERT_TRUE(original);
    // The walk runs over its own copy, while the callback edits fresh copies of original. Erasing
    // members never disturbs the iteration.
    json::JsonValue walk = *original;
    for_each_member_path(walk, "", manners, [&](const std::string& path, json::JsonObject&, size_t) {
      // Leave out the member at `path` in a fresh copy.
      json::JsonValue copy = *original;
      json::JsonValue* node = &copy;
      // The path is followed segment by segment to the object that holds the member. For
      // "tasks[].tool_hint", "tasks[]" steps into element 0 of tasks, and "tool_hint" is the name
      // erased.
      std::string rest = path;
      std::string name;
      for (;;) {
        const size_t dot = rest.find('.');
        // With no dot left, substr(0, npos) takes the whole rest, so the loop exits with name set
        // to the last segment.
        name = rest.substr(0, dot);
        if (dot == std::string::npos) break;
        const bool list = name.ends_with("[]");
        if (list) name.resize(name.size() - 2);
        json::JsonObject& obj = node->as_object();
        auto it = std::find_if(obj.begin(), obj.end(), [&](auto& m) { return m.first == name; });
        ASSERT_NE(it, obj.end()) << path;
        // A "[]" segment steps into element 0, the same element the walk entered, so the path
        // resolves to a member that exists.
        node = list ? &it->second.as_array()[0] : &it->second;
        rest = rest.substr(dot + 1);
      }
      json::JsonObject& obj = node->as_object();
      // The member is present because its path came from walking this same value.
      obj.erase(std::find_if(obj.begin(), obj.end(), [&](auto& m) { return m.first == name; }));
      // The copy is written canonically again, so member order and spacing stay canonical and only
      // the absence differs from a valid payload.
      auto bytes = json::canonical_json(copy);
      ASSERT_TRUE(bytes);
      auto r = check(schema_id(e.schema), as_bytes(*bytes));
      // Nullable is checked before omittable. A nullable member that is missing reads as null, and
      // writing that back adds "x":null, which no longer matches the bytes.
      if (manners.nullable.contains(path)) {
        ++nullable;
        EXPECT_EQ(r.status, PayloadCheck::Invalid) << path;
        EXPECT_EQ(r.message, "payload bytes are not canonical") << path;
      } else if (manners.omittable.contains(path)) {
        ++omittable;
        EXPECT_EQ(r.status, PayloadCheck::Ok) << path << ": " << r.message;
      } else {
        ++required;
        EXPECT_EQ(r.status, PayloadCheck::Invalid) << path;
        // name is only the last segment, so a nested member reports without its parent path; for
        // example, source.git.commit gives "missing field `commit`".
        EXPECT_EQ(r.message, "missing field `" + name + "`") << path;
      }
    });
  }
  // Twenty distinct schema names appear in kExamples, one for each entry of payload_manners.
  EXPECT_EQ(covered.size(), 20u);
  // Lower bounds, so a walk that silently visits too few paths fails the test.
  EXPECT_GT(nullable, 30);
  EXPECT_GT(required, 80);
  EXPECT_GE(omittable, 3);
}

// For each example, the typed reader plus payload_bytes must give exactly what the generic
// canonicaliser makes of the same loose text.
TEST(Payload, EverySchemaRoundTripsCanonically) {
  std::set<std::string_view> covered;
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.schema);
    covered.insert(e.schema);
    const std::string loose = expand(e.json);
    // An unknown name gives no type and stops this example.
    auto type = payload_type_of(e.schema);
    ASSERT_TRUE(type);
    auto payload = read_payload(*type, loose);
    ASSERT_TRUE(payload) << payload.error().message;
    auto written = payload_bytes(*payload);
    ASSERT_TRUE(written) << written.error().message;
    auto generic = json::canonicalize_text(loose);
    ASSERT_TRUE(generic) << generic.error().message;
    EXPECT_EQ(*written, *generic);
    // The canonical bytes pass the check and read back to the same value; the loose text does not pass.
    const Digest32 id = schema_id(e.schema);
    auto ok = check(id, as_bytes(*written));
    EXPECT_EQ(ok.status, PayloadCheck::Ok) << ok.message;
    ASSERT_TRUE(ok.payload);
    // The typed payload read from canonical bytes must equal the one read from the loose text.
    EXPECT_EQ(*ok.payload, *payload);
    // The check accepts only canonical bytes, so the loose text must be refused even though it
    // reads.
    EXPECT_EQ(check(id, as_bytes(loose)).status, PayloadCheck::Invalid);
  }
  EXPECT_EQ(covered.size(), 20u);
}

// An empty message means only the status is compared.
struct CheckCase {
  std::string_view schema;
  std::string json;
  PayloadCheck status;
  std::string message;  // the reading message when the payload does not read; empty otherwise
};

TEST(Payload, CheckOutcomes) {
  // The candidate members other than artifacts, already in canonical order. Prefixing "artifacts"
  // keeps the order sorted because it sorts before "basis".
  const std::string cand_source =
      R"("basis":"root","note":null,"parent":null,"source":{"binding":"reported","git":{"algo":"sha1","commit":null,"tree":"abc"},"manifest_hash":null})";
  // %S and %V are filled by score below; score("13", "1") gives scale 13 and value 1.
  const std::string scored_eval = R"({"candidate":#1,"criterion":"c","outcome":{"scored":{"scale":%S,"value":%V}},"procedure":null})";
  auto score = [&](std::string scale, std::string value) {
    std::string s = scored_eval;
    s.replace(s.find("%S"), 2, scale);
    s.replace(s.find("%V"), 2, value);
    return s;
  };
  const std::string approval_all_null =
      R"({"action_class":null,"actor_id":null,"expiry":null,"scope":#1,"target_action":null})";
  // Case texts are written in canonical member order, so each failure comes from the content under
  // test, not from ordering.
  const CheckCase cases[] = {
      // omittable artifacts: absent passes, null does not read, [] passes
      {"quillmar.candidate.v1", "{" + cand_source + "}", PayloadCheck::Ok, ""},
      {"quillmar.candidate.v1", R"({"artifacts":null,)" + cand_source + "}", PayloadCheck::Invalid,
       "invalid type: null, expected a sequence"},
      {"quillmar.candidate.v1", R"({"artifacts":[],)" + cand_source + "}", PayloadCheck::Ok, ""},
      {"quillmar.result.v1", R"({"action_id":#1,"output":"o","status":"Success"})", PayloadCheck::Ok, ""},
      {"quillmar.result.v1", R"({"action_id":#1,"artifacts":null,"output":"o","status":"Success"})",
       PayloadCheck::Invalid, "invalid type: null, expected a sequence"},
      // a missing nullable member reads as null, then fails the canonical check
      {"quillmar.request.v1", R"({"attachments":[],"objective":"o","scope":#1})", PayloadCheck::Invalid,
       "payload bytes are not canonical"},
      {"quillmar.approval.v1", approval_all_null, PayloadCheck::Ok, ""},
      {"quillmar.approval.v1", R"({"action_class":null,"actor_id":null,"scope":#1,"target_action":null})",
       PayloadCheck::Invalid, "payload bytes are not canonical"},
      // evaluation shapes and scores
      {"quillmar.evaluation.v1", R"({"candidate":#1,"criterion":"c","outcome":"blocked","procedure":null})",
       PayloadCheck::Invalid, "unknown variant `blocked`, expected one of `passed`, `failed`, `scored`"},
      {"quillmar.evaluation.v1", R"({"candidate":#1,"criterion":"","outcome":"passed","procedure":null})",
       PayloadCheck::Invalid, "evaluation criterion must be non-empty"},
      {"quillmar.evaluation.v1", score("12", "9007199254740991"), PayloadCheck::Ok, ""},
      {"quillmar.evaluation.v1", score("0", "-9007199254740991"), PayloadCheck::Ok, ""},
      {"quillmar.evaluation.v1", score("0", "9007199254740992"), PayloadCheck::Invalid,
       "score value outside the I-JSON safe range"},
      {"quillmar.evaluation.v1", score("0", "-9007199254740992"), PayloadCheck::Invalid,
       "score value outside the I-JSON safe range"},
      {"quillmar.evaluation.v1", score("13", "1"), PayloadCheck::Invalid, "score scale above 12"},
      // both wrong: the value is checked first
      {"quillmar.evaluation.v1", score("13", "9007199254740992"), PayloadCheck::Invalid,
       "score value outside the I-JSON safe range"},
      {"quillmar.evaluation.v1", score("256", "1"), PayloadCheck::Invalid,
       "invalid value: integer `256`, expected u8"},
      {"quillmar.evaluation.v1", score("1", "9223372036854775808"), PayloadCheck::Invalid,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"quillmar.evaluation.v1", score("1", "1.0"), PayloadCheck::Invalid,
       "invalid type: floating point `1.0`, expected i64"},
      {"quillmar.evaluation.v1", R"({"candidate":#1,"criterion":"c","outcome":"scored","procedure":null})",
       PayloadCheck::Invalid, "invalid type: unit variant, expected newtype variant"},
      {"quillmar.evaluation.v1", R"({"candidate":#1,"criterion":"c","outcome":{"passed":null},"procedure":null})",
       PayloadCheck::Invalid, "payload bytes are not canonical"},
      {"quillmar.evaluation.v2",
       R"({"basis":"declared","candidate":#1,"criterion":"c","evaluator":{"id":"e","input_hash":null,"procedure_hash":null,"version":null},"evidence":[],"outcome":"not_run","procedure":null,"requirements":[]})",
       PayloadCheck::Ok, ""},
      {"quillmar.evaluation.v2",
       R"({"basis":"Declared","candidate":#1,"criterion":"c","evaluator":{"id":"e","input_hash":null,"procedure_hash":null,"version":null},"evidence":[],"outcome":"passed","procedure":null,"requirements":[]})",
       PayloadCheck::Invalid, "unknown variant `Declared`, expected one of `recomputed`, `declared`"},
      // selection outcomes
      {"quillmar.selection.v1", R"({"considered":[],"objective":"o","outcome":"none","rationale":null})",
       PayloadCheck::Ok, ""},
      {"quillmar.selection.v1", R"({"considered":[],"objective":"o","outcome":{"none":null},"rationale":null})",
       PayloadCheck::Invalid, "payload bytes are not canonical"},
      {"quillmar.selection.v1", R"({"considered":[],"objective":"","outcome":"none","rationale":null})",
       PayloadCheck::Invalid, "selection objective must be non-empty"},
      {"quillmar.selection.v1",
       R"({"considered":[],"objective":"o","outcome":{"selected":{"candidates":[]},"none":null},"rationale":null})",
       PayloadCheck::Invalid, "invalid type: map, expected map with a single key"},
      // run payloads
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"x":1.0},"request_id":#1,"scope":#2})",
       PayloadCheck::Invalid, "payload bytes are not canonical"},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"x":1},"request_id":#1,"scope":#2})", PayloadCheck::Ok,
       ""},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"internal","params":null,"request_id":#1,"scope":#2})",
       PayloadCheck::Invalid, "unknown variant `internal`, expected one of `Internal`, `External`"},
      // a repeated member is refused at any depth of the free-form params, however it is spelled
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"a":1,"a":1},"request_id":#1,"scope":#2})",
       PayloadCheck::Invalid, "duplicate key `a` in object"},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"x":[{"b":1,"\u0062":2}]},"request_id":#1,"scope":#2})",
       PayloadCheck::Invalid, "duplicate key `b` in object"},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"x":[1,tru]},"request_id":#1,"scope":#2})",
       PayloadCheck::Invalid, "invalid literal at line 1, column 61 (byte 60)"},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"x":1e20},"request_id":#1,"scope":#2})",
       PayloadCheck::Invalid,
       "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS"},
      {"quillmar.response.v1", R"({"closes_request":false,"content":"c","request_id":#1,"turn_index":4294967296})",
       PayloadCheck::Invalid, "invalid value: integer `4294967296`, expected u32"},
      {"quillmar.summary.v1", R"({"claim_payload":"abc","scope":#1,"subject":#2,"summary_type":"Lesson"})",
       PayloadCheck::Invalid, "invalid type: string \"abc\", expected a sequence"},
      {"quillmar.plan.v1",
       R"({"request_id":#1,"status":"running","tasks":[{"depends_on":[],"description":"d","done_when":"tool_success","id":"t","inputs_from":[],"kind":"Inspect","on_failure":"abort","produces":null,"result_record_id":null,"status":"pending","tool_hint":null}]})",
       PayloadCheck::Invalid,
       "unknown variant `Inspect`, expected one of `generic`, `inspect`, `search`, `extract`, `verify`, `write`, "
       "`summarize`"},
      {"quillmar.refusal.v1", R"({"reason_code":"refused","target_id":#1,"target_kind":"Action"})",
       PayloadCheck::Invalid, ""},
      {"quillmar.verdict.v1", R"({"reason":"NoSuchReason","result":"Reject"})", PayloadCheck::Invalid, ""},
      // strictness and canonical bytes
      {"quillmar.retraction.v1", R"({"reason":"r","target_id":#1,"extra":1})", PayloadCheck::Invalid,
       "unknown field `extra`, expected one of `target_id`, `reason`"},
      {"quillmar.retraction.v1", R"({"reason":"r","reason":"r","target_id":#1})", PayloadCheck::Invalid,
       "duplicate field `reason`"},
      {"quillmar.retraction.v1", R"({"reason": "r","target_id":#1})", PayloadCheck::Invalid,
       "payload bytes are not canonical"},
      {"quillmar.retraction.v1", R"({"reason":"r","target_id":#1} )", PayloadCheck::Invalid,
       "payload bytes are not canonical"},
      {"quillmar.retraction.v1", R"({"target_id":#1})", PayloadCheck::Invalid, "missing field `reason`"},
      {"quillmar.verdict.v1", R"({"reason":null,"result":"Accept"})", PayloadCheck::Ok, ""},
      {"quillmar.nothing.v1", R"({})", PayloadCheck::UnknownSchema, ""},
  };
  // Every case is expanded and checked, and its status compared. The message is compared only when
  // the table gives one, which leaves the two cases whose text is not pinned.
  for (const CheckCase& c : cases) {
    const std::string data = expand(c.json);
    auto r = check(schema_id(c.schema), as_bytes(data));
    // The data and actual message are printed, so a wrong status shows what the checker said.
    EXPECT_EQ(r.status, c.status) << c.schema << " " << data << " : " << r.message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message) << data;
    }
  }
}

// The accepted verdict writes its absent reason as null, and reason sorts before result. The 33
// bytes are the literal's exact length, so the writer adds no whitespace.
TEST(Payload, VerdictBytesOfAnAcceptedSubject) {
  auto bytes = payload_bytes(VerdictData{VerdictResult::Accept, std::nullopt});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({"reason":null,"result":"Accept"})");
  EXPECT_EQ(bytes->size(), 33u);
  auto reject = payload_bytes(VerdictData{VerdictResult::Reject, ReasonCode::RequirementInvalid});
  // A reject reason is written as its name string.
  EXPECT_EQ(*reject, R"({"reason":"RequirementInvalid","result":"Reject"})");
}

TEST(Payload, OutcomeLabelsAndEvaluationView) {
  // outcome_label writes a score as value, "e-", then scale. {7, 1} gives "7e-1", and a zero scale
  // is still written, as "-5e-0".
  EXPECT_EQ(outcome_label(OutcomeWord::NotRun), "not_run");
  EXPECT_EQ(outcome_label(ScoredValue{7, 1}), "scored 7e-1");
  EXPECT_EQ(outcome_label(ScoredValue{-5, 0}), "scored -5e-0");

  // Builds a Record with only schema and data set, which is all evaluation_view is given here.
  auto record_of = [](std::string_view schema, const std::string& data) {
    Record r;
    r.schema = schema_id(schema);
    r.data.assign(data.begin(), data.end());
    return r;
  };
  const std::string v1 = expand(R"({"candidate":#1,"criterion":"tests","outcome":{"scored":{"scale":1,"value":7}},"procedure":null})");
  const std::string v2 = expand(
      R"({"basis":"declared","candidate":#2,"criterion":"lint","evaluator":{"id":"e","input_hash":null,"procedure_hash":null,"version":null},"evidence":[],"outcome":"stale","procedure":null,"requirements":[]})");
  struct Case {
    Record record;
    std::optional<std::string> label;
    uint8_t candidate_byte;
  };
  // evaluation_view goes by the schema. v1 bytes under v1 and v2 bytes under either v2-shaped
  // schema give a view; v2 bytes under v1, or any non-evaluation schema, give none. candidate_byte
  // is the digest's first byte, 1 or 2 from "#1" or "#2", and is unused when no view is expected.
  const Case cases[] = {
      {record_of("quillmar.evaluation.v1", v1), "scored 7e-1", 1},
      {record_of("quillmar.evaluation.v2", v2), "stale", 2},
      {record_of("quillmar.evaluation.attested.v1", v2), "stale", 2},
      {record_of("quillmar.evaluation.v1", v2), std::nullopt, 0},  // wrong shape for the schema
      {record_of("quillmar.candidate.v1", v1), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto view = evaluation_view(c.record);
    ASSERT_EQ(view.has_value(), c.label.has_value());
    if (!view) continue;
    EXPECT_EQ(view->label, *c.label);
    // The view's candidate digest keeps the bytes in written order, so its first byte is the N of
    // "#N".
    EXPECT_EQ(view->candidate[0], c.candidate_byte);
  }
}


// An Action's params holding two numbers without canonical form, under keys that code point order
// and UTF-16 order sort apart (U+E000 against U+1F600, whose high surrogate D83D is smaller): the
// payload check, and the writing of the payload a builder does, report the UTF-16-first.
TEST(Payload, ParamsReportTheFirstFaultInUtf16Order) {
  // Two distinct messages, one per faulty number. Which one comes back shows which key was
  // examined first.
  const std::string unsafe = "integer 9007199254740993 exceeds the I-JSON safe range required by JCS";
  const std::string big = "number 100000000000000000000 would serialize as an integer outside the I-JSON safe range required by JCS";
  const struct {
    std::string params;
    std::string message;
  } cases[] = {
      {"{\"\xEE\x80\x80\":1e20,\"\xF0\x9F\x98\x80\":9007199254740993}", unsafe},
      {"{\"\xF0\x9F\x98\x80\":9007199254740993,\"\xEE\x80\x80\":1e20}", unsafe},
      {"{\"\xEF\xBD\xA1\":9007199254740993,\"\xF0\x90\x80\x80\":[1e20]}", big},
      {"[{\"\xEE\x80\x80\":1e20,\"\xF0\x9F\x98\x80\":{\"a\":9007199254740993}}]", unsafe},
  };
  for (const auto& c : cases) {
    // params is wrapped in an otherwise canonical action payload; params sorts before request_id
    // and scope, so member order stays canonical.
    const std::string data = expand(R"({"action_class":"c","exec_mode":"Internal","params":)" + c.params +
                                    R"(,"request_id":#3,"scope":#4})");
    const CheckOutcome checked = check(schema_id("quillmar.action.v1"), as_bytes(data));
    EXPECT_EQ(checked.status, PayloadCheck::Invalid) << c.params;
    EXPECT_EQ(checked.message, c.message) << c.params;

    auto params = json::parse_json(c.params);
    ASSERT_TRUE(params) << params.error().message;
    // The same params go through the writer by another route: parsed into ActionData and written
    // by payload_bytes. It must fail with NotCanonical and the same message, so writer and checker
    // meet the faults in the same order.
    ActionData action;
    action.action_class = "c";
    action.params = std::move(*params);
    auto bytes = payload_bytes(Payload(std::move(action)));
    ASSERT_FALSE(bytes) << c.params;
    EXPECT_EQ(bytes.error().code, ErrorCode::NotCanonical);
    EXPECT_EQ(bytes.error().message, c.message) << c.params;
  }
}

// Mutated payloads: each is refused with a message, or is its own canonical form.
TEST(Payload, MutatedPayloads) {
  // A fixed seed makes the 6000 mutations the same on every run.
  std::mt19937_64 rng(2);
  // Three canonical payloads with their digests written out in full, so the mutations act on the
  // exact checked bytes.
  const std::pair<std::string_view, std::string> valid[] = {
      {"quillmar.selection.v1",
       R"({"considered":[[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]],"objective":"o","outcome":{"selected":{"candidates":[]}},"rationale":null})"},
      {"quillmar.evaluation.v1",
       R"({"candidate":[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2],"criterion":"c","outcome":{"scored":{"scale":3,"value":-12}},"procedure":null})"},
      {"quillmar.action.v1",
       R"({"action_class":"c","exec_mode":"Internal","params":{"a":[1,2.5,{"b":null}],"c":"d"},"request_id":[3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3],"scope":[4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4]})"},
  };
  int ok = 0;
  // The index cycles through the three bases in turn.
  for (int i = 0; i < 6000; ++i) {
    const auto& [schema, text] = valid[i % std::size(valid)];
    const std::string data = testing::mutate(text, rng);
    auto r = check_payload(schema_id(schema), std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    if (!r) {
      // Every refusal must carry a non-empty message.
      EXPECT_FALSE(r.error().message.empty()) << data;
      continue;
    }
    // A payload that passes is its own canonical form.
    ++ok;
    // A passing payload must write back to exactly the mutated bytes. A mutation is accepted only
    // when it produced another canonical payload.
    EXPECT_EQ(*payload_bytes(*r), data);
  }
  // At least one mutation must pass, so the round-trip branch is exercised.
  EXPECT_GT(ok, 0);
}

}  // namespace
}  // namespace quillmar::model
