// The seven lineage queries over small logs built as the writer builds them: lines of descent
// through continuations, derivations and diamonds, descendants, generations, the frontier,
// standing with restorations, evidence and selections by objective; the node's annotations; the
// target checks and the errors of a log that does not verify. Every answer must also be written
// with its members in ascending name order and no whitespace (its text equal to its canonical form).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/json/json_reader.h"
#include "core/model/record_id_argument.h"
#include "core/queries/queries.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::queries {
namespace {

using namespace testing;
using json::JsonValue;
using model::CandidateBasis;

// Ids in the answers are compared as these lower-case hex strings, so every expected id below goes
// through this same conversion.
std::string hex(const Digest32& id) { return crypto::to_lower_hex(id); }

// Builds the context that every query reads, from the builder's records and rules exactly as they
// were logged.
QueryContext context_of(const LogBuilder& b) {
  auto ctx = QueryContext::build(b.records(), b.rules());
  EXPECT_TRUE(ctx) << ctx.error().message;
  // EXPECT_TRUE records the failure but does not stop the test, and moving out of an error result
  // would read a value that is not there, so the process stops here instead.
  if (!ctx) std::abort();
  return std::move(*ctx);
}

// read_json hands the top-level value to the callback, which converts it to a JsonValue with
// get_any; a conversion error becomes the Status of the read, and on any failure the test fails
// and a default JsonValue is returned.
JsonValue parse_json(std::string_view text) {
  JsonValue out;
  auto st = json::read_json(text, [&](json::Value& v) -> Status {
    auto any = v.get_any();
    if (!any) return std::unexpected(any.error());
    out = std::move(*any);
    return {};
  });
  EXPECT_TRUE(st) << st.error().message << " in " << text;
  return out;
}

// The answer as a value; the test fails when there is none, or when its text is not the canonical
// text of that value (members out of order, whitespace).
JsonValue answer(const Result<std::string>& r) {
  // With no answer there is nothing to parse, so an empty value is returned and the later finds on
  // it fail the test again.
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return {};
  JsonValue v = parse_json(*r);
  // The text is parsed and then written out again in canonical form; for example a reply of
  // {"b":1,"a":2} would come back as {"a":2,"b":1} and fail the comparison below.
  auto canonical = json::canonical_json(v);
  EXPECT_TRUE(canonical);
  if (canonical) {
    EXPECT_EQ(*r, *canonical) << "members out of order or whitespace";
  }
  return v;
}

// Returns the error message, or an empty string when an answer came, so the caller's EXPECT_EQ
// shows a mismatch instead of reading the error of a success.
std::string error_of(const Result<std::string>& r) {
  // gtest evaluates the streamed message only when the check fails, that is only when r holds an
  // answer, so dereferencing r here is reached only in that case.
  EXPECT_FALSE(r) << "an answer where an error was expected: " << *r;
  return r ? std::string() : r.error().message;
}

// Keeps the answer's order, so comparing against an expected vector checks the order as well as
// the members; each element must have an "id" member, because the pointer from find is
// dereferenced unchecked.
std::vector<std::string> ids_of(const JsonValue& nodes) {
  std::vector<std::string> out;
  for (const JsonValue& n : nodes.as_array()) out.push_back(n.find("id")->as_string());
  return out;
}

// Converts in the order given, so the caller's vector fixes the expected order.
std::vector<std::string> hexes(std::vector<Digest32> ids) {
  std::vector<std::string> out;
  for (const Digest32& id : ids) out.push_back(hex(id));
  return out;
}

using Line = std::vector<std::pair<std::string, std::string>>;  // (id, via)

// Flattens a descent answer into (ancestor id, via label) pairs in the order of its "line" array,
// nearest ancestor first.
Line line_of(const JsonValue& descent_answer) {
  Line out;
  for (const JsonValue& e : descent_answer.find("line")->as_array()) {
    out.emplace_back(e.find("node")->find("id")->as_string(), e.find("via")->as_string());
  }
  return out;
}

// Two ids in ascending byte order, each with the same label.
Line in_id_order(const Digest32& a, const Digest32& b, std::string via) {
  // Both pairs carry the same label, so the sort orders them by hex text; lower-case hex strings
  // of equal length sort exactly as the bytes they encode, so this is ascending id order.
  Line out{{hex(a), via}, {hex(b), via}};
  std::sort(out.begin(), out.end());
  return out;
}

// One cause ref per given id, in the order given, on a Derivation candidate with no parent; the
// seed is passed through to candidate_data, and the record is added with b.accepted.
Digest32 derivation(LogBuilder& b, const std::vector<Digest32>& causes, uint64_t seed) {
  std::vector<Ref> refs;
  for (const Digest32& c : causes) refs.push_back(cause(c));
  return b.accepted({.payload = candidate_data(CandidateBasis::Derivation, std::nullopt, seed), .refs = refs});
}

// ---- q1 descent ----

TEST(DescentQuery, RootHasAnEmptyLine) {
  LogBuilder b;
  const Digest32 req = b.request();
  // The root names its Request as a cause; the assertions below check that this edge adds nothing
  // to the line.
  const Digest32 root = b.accepted({.payload = candidate_data(), .refs = {cause(req)}});
  const QueryContext ctx = context_of(b);
  const JsonValue a = answer(descent(ctx, root));
  EXPECT_TRUE(line_of(a).empty());  // the Request it was made for is not an ancestor
  // The answer names the record it was asked about under "target".
  EXPECT_EQ(a.find("target")->find("id")->as_string(), hex(root));
}

// Each case builds its log in a fresh builder, so the ids of one case never appear in another.
TEST(DescentQuery, LinesOfEachShape) {
  struct Case {
    std::string name;
    // Builds the log; returns the candidate asked about and the line expected.
    std::function<std::pair<Digest32, Line>(LogBuilder&)> build;
  };
  const Case cases[] = {
      {"a continuation lists its anchor, then its parent",
       [](LogBuilder& b) {
         // Structured in the order candidate, evaluation, selection; the selection is the anchor
         // that later continuations name.
         const auto [c1, e, s] = b.chosen_candidate();
         // Anchored on s with c1 as parent; the expected line lists the anchor first and the
         // parent second.
         const Digest32 c2 = b.continuation(s, c1);
         return std::pair{c2, Line{{hex(s), "continuation-anchor"}, {hex(c1), "parent"}}};
       }},
      {"a continuation of a continuation goes on through the parent's anchor",
       [](LogBuilder& b) {
         const auto [c1, e1, s1] = b.chosen_candidate();
         const Digest32 c2 = b.continuation(s1, c1, 2);
         const Digest32 e2 = b.evaluation(c2);
         const Digest32 s2 = b.selection({c2}, {c2}, {e2});
         const Digest32 c3 = b.continuation(s2, c2, 3);
         // The walk goes on from c2 to c2's own anchor and parent, giving four entries with the
         // nearest pair first: s2, c2, then s1, c1.
         return std::pair{c3, Line{{hex(s2), "continuation-anchor"},
                                   {hex(c2), "parent"},
                                   {hex(s1), "continuation-anchor"},
                                   {hex(c1), "parent"}}};
       }},
      {"a derivation lists its candidate causes in id order, not an evaluation it cites",
       [](LogBuilder& b) {
         const Digest32 a = b.root_candidate(1);
         const Digest32 c = b.root_candidate(2);
         const Digest32 e = b.evaluation(a);
         // e is a cause too, but only candidate causes enter the line, so the expected line holds
         // just a and c, both labelled "derivation".
         const Digest32 d = derivation(b, {a, c, e}, 3);
         return std::pair{d, in_id_order(a, c, "derivation")};
       }},
      {"a diamond lists the shared ancestor once, labelled by the edge that reached it first",
       [](LogBuilder& b) {
         const auto [r, e, s] = b.chosen_candidate();
         const Digest32 a = b.continuation(s, r, 2);
         // r is a cause of d itself and a parent of a: the derivation edge is met first.
         const Digest32 d = derivation(b, {a, r}, 3);
         Line expected = in_id_order(a, r, "derivation");
         expected.emplace_back(hex(s), "continuation-anchor");
         return std::pair{d, expected};
       }},
      {"two continuations of one choice share their anchor and their parent",
       [](LogBuilder& b) {
         const auto [r, e, s] = b.chosen_candidate();
         const Digest32 a = b.continuation(s, r, 2);
         const Digest32 c = b.continuation(s, r, 3);
         const Digest32 d = derivation(b, {a, c}, 4);
         // a and c share anchor s and parent r; each shared ancestor is listed once, after the two
         // derivation entries, giving four entries in all.
         Line expected = in_id_order(a, c, "derivation");
         expected.emplace_back(hex(s), "continuation-anchor");
         expected.emplace_back(hex(r), "parent");
         return std::pair{d, expected};
       }},
  };
  // Comparing whole vectors checks the ids, the labels and their order together.
  for (const Case& c : cases) {
    LogBuilder b;
    const auto [target, expected] = c.build(b);
    const QueryContext ctx = context_of(b);
    EXPECT_EQ(line_of(answer(descent(ctx, target))), expected) << c.name;
  }
}

// ---- target checks, for every query that takes a record ----

TEST(QueryTargets, TargetErrors) {
  // The log holds a Request, a chosen candidate with its evaluation and selection, and then one
  // record that is rejected.
  LogBuilder b;
  const Digest32 req = b.request();
  const auto [c, e, s] = b.chosen_candidate();
  // Rejected: a continuation of a candidate its anchor did not choose.
  const Digest32 other = b.root_candidate(9);
  // The payload names other as parent while s chose c, so the builder logs the candidate as
  // rejected and appends a Verdict for it after it.
  const LogBuilder::Added bad = b.add({.payload = candidate_data(CandidateBasis::Continuation, other, 4), .refs = {cause(s)}});
  ASSERT_FALSE(bad.accepted());
  // That Verdict is the last record in the log, which is why it is taken from the back.
  const Digest32 verdict = b.records().back().id;
  // An id that no record in this log has; the cases below expect "not found" for it.
  const Digest32 unknown = filled(0x5a);
  const QueryContext ctx = context_of(b);

  // Every target error reads "record <hex id>" followed by the tail given here.
  const auto text = [](const Digest32& id, std::string_view tail) { return "record " + hex(id) + std::string(tail); };
  struct Case {
    std::string name;
    Result<std::string> got;
    std::string expected;
  };
  // Each query runs while the table is built; the cases cover, for each query that takes a record,
  // an unknown id, a rejected candidate, a Verdict and a record of the wrong kind, and evidence
  // accepts Selections as well as Candidates.
  const Case cases[] = {
      {"descent of an unknown id", descent(ctx, unknown), text(unknown, " not found")},
      {"descendants of an unknown id", descendants(ctx, unknown), text(unknown, " not found")},
      {"siblings of an unknown id", siblings(ctx, unknown), text(unknown, " not found")},
      {"standing of an unknown id", standing(ctx, unknown), text(unknown, " not found")},
      {"evidence of an unknown id", evidence(ctx, unknown), text(unknown, " not found")},
      {"descent of a rejected candidate", descent(ctx, bad.id), text(bad.id, " was rejected at commit")},
      {"descendants of a rejected candidate", descendants(ctx, bad.id), text(bad.id, " was rejected at commit")},
      {"siblings of a rejected candidate", siblings(ctx, bad.id), text(bad.id, " was rejected at commit")},
      {"standing of a rejected candidate", standing(ctx, bad.id), text(bad.id, " was rejected at commit")},
      {"evidence of a rejected candidate", evidence(ctx, bad.id), text(bad.id, " was rejected at commit")},
      {"descent of a Verdict", descent(ctx, verdict), text(verdict, " is a Verdict")},
      {"descendants of a Verdict", descendants(ctx, verdict), text(verdict, " is a Verdict")},
      {"siblings of a Verdict", siblings(ctx, verdict), text(verdict, " is a Verdict")},
      {"standing of a Verdict", standing(ctx, verdict), text(verdict, " is a Verdict")},
      {"evidence of a Verdict", evidence(ctx, verdict), text(verdict, " is a Verdict")},
      {"descent of a Selection", descent(ctx, s), text(s, " is not a Candidate")},
      {"siblings of a Request", siblings(ctx, req), text(req, " is not a Candidate")},
      {"descent of an Evaluation", descent(ctx, e), text(e, " is not a Candidate")},
      {"evidence of a Request", evidence(ctx, req), text(req, " is not a Candidate or Selection")},
      {"evidence of an Evaluation", evidence(ctx, e), text(e, " is not a Candidate or Selection")},
  };
  // error_of also fails the case when an answer came back instead of an error.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.got), c.expected) << c.name;

  // Any kind is a target of descendants and standing.
  for (const Digest32& id : {req, c, e, s}) {
    // Only the call's success is checked here: descendants and standing answer for a Request,
    // Candidate, Evaluation or Selection alike.
    EXPECT_TRUE(descendants(ctx, id).has_value());
    EXPECT_TRUE(standing(ctx, id).has_value());
  }
}

TEST(QueryTargets, ErrorKindsBehindTheTexts) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const QueryContext ctx = context_of(b);
  // nullopt when the query answered; otherwise the error's query kind.
  const auto kind = [](const Result<std::string>& r) { return r ? std::nullopt : r.error().query_kind(); };
  EXPECT_EQ(kind(descent(ctx, s)), QueryErrorKind::WrongKind);
  // The last record of this log is the Verdict of the selection, so descent refuses it with the
  // Verdict kind rather than the WrongKind given to the selection itself.
  EXPECT_EQ(kind(descent(ctx, b.records().back().id)), QueryErrorKind::Verdict);
  // A question about a record the query cannot answer for is refused, not a fault of the log.
  EXPECT_EQ(descent(ctx, s).error().code, ErrorCode::Refused);
  // Refused errors carry no log kind, whereas a log that fails to verify carries the Corrupt code.
  EXPECT_EQ(descent(ctx, s).error().log_kind(), std::nullopt);
}

// ---- q2 descendants ----

TEST(DescendantsQuery, EveryCandidateWhoseLinePassesThroughTheRecord) {
  // One log serves all cases: a chain r, a, grandchild through two selections, a derivation d from
  // the grandchild, and an unrelated root whose only descendant cites an evaluation alongside it.
  LogBuilder b;
  const Digest32 req = b.request();
  const auto [r, e, s] = b.chosen_candidate();
  const Digest32 a = b.continuation(s, r, 2);
  const Digest32 unrelated = b.root_candidate(5);
  const Digest32 ea = b.evaluation(a);
  const Digest32 sa = b.selection({a}, {a}, {ea});
  const Digest32 grandchild = b.continuation(sa, a, 3);
  // ea is a cause of this derivation, yet the case table expects ea to have no descendants,
  // because evaluations are not followed as lineage.
  const Digest32 cites_evaluation = derivation(b, {unrelated, ea}, 6);
  const Digest32 d = derivation(b, {grandchild}, 7);
  const QueryContext ctx = context_of(b);

  struct Case {
    std::string name;
    Digest32 target;
    std::vector<Digest32> expected;  // in log order
  };
  // A selection's descendants are reached through its continuations, so s and r have the same
  // three descendants.
  const Case cases[] = {
      {"a selection: its continuations, theirs, and what derives from them", s, {a, grandchild, d}},
      {"a root candidate reached as a parent", r, {a, grandchild, d}},
      {"a continuation", a, {grandchild, d}},
      {"the last candidate", d, {}},
      {"a candidate nothing descends from", unrelated, {cites_evaluation}},
      {"an evaluation a derivation cites is no ancestor", ea, {}},
      {"a request the root was made for is no ancestor", req, {}},
      {"the evaluation of the root", e, {}},
  };
  for (const Case& c : cases) {
    const JsonValue got = answer(descendants(ctx, c.target));
    // Expected ids are in log order, so this checks that descendants are listed in the order they
    // were written.
    EXPECT_EQ(ids_of(*got.find("descendants")), hexes(c.expected)) << c.name;
    EXPECT_EQ(got.find("target")->find("id")->as_string(), hex(c.target)) << c.name;
  }
}

// q2 without its index: every accepted candidate's descent, scanned for the target. Over random
// logs of every lineage shape (and retractions, and rejected records), the two must agree.
std::vector<std::string> descendants_by_definition(const QueryContext& ctx, const Digest32& target) {
  // Walks the log by position so that its result comes out in log order, the order descendants
  // answers in.
  std::vector<std::string> out;
  for (size_t pos = 0; pos < ctx.size(); ++pos) {
    const model::Record& r = ctx.at(pos);
    // Skips records that are not candidates, rejected ones, and the target itself, which is never
    // its own descendant.
    if (r.kind != model::RecordKind::Candidate || !ctx.accepted(pos) || r.id == target) continue;
    const JsonValue d = answer(descent(ctx, r.id));
    // A descent line lists each ancestor once, so a candidate is pushed at most once even when the
    // target can be reached by two paths.
    for (const auto& [id, via] : line_of(d)) {
      if (id == hex(target)) out.push_back(hex(r.id));
    }
  }
  return out;
}

TEST(DescendantsQuery, AgreeWithEveryDescentOverRandomLogs) {
  // A fixed seed makes every round's log the same on every run, so a failure message naming a
  // round and position can be reproduced.
  std::mt19937_64 rng(20240613);
  for (int round = 0; round < 12; ++round) {
    LogBuilder b;
    std::vector<Digest32> candidates, evaluations, selections;
    // Uniform enough for the test; the vector must not be empty, which each branch ensures before
    // calling it.
    const auto pick = [&](const std::vector<Digest32>& v) { return v[rng() % v.size()]; };
    uint64_t seed = 1;
    for (int step = 0; step < 60; ++step) {
      // what is 0 to 9: 0 adds a root, 1 to 2 an evaluation, 3 a selection, 4 to 6 a continuation,
      // 7 to 8 a derivation, 9 a retraction; a 3 with no evaluations or a 4 to 6 with no
      // selections falls through to a derivation.
      const unsigned what = rng() % 10;
      if (candidates.empty() || what == 0) {
        // The first step always lands here, since nothing else can be built without a candidate;
        // ++seed gives each candidate its own seed.
        const LogBuilder::Added a = b.add({.payload = candidate_data(CandidateBasis::Root, std::nullopt, ++seed)});
        if (a.accepted()) candidates.push_back(a.id);
      } else if (what <= 2) {
        const Digest32 c = pick(candidates);
        const LogBuilder::Added a = b.add({.payload = evaluation_data(c), .refs = {use(c)}});
        if (a.accepted()) evaluations.push_back(a.id);
      } else if (what == 3 && !evaluations.empty()) {
        // Chooses the candidate of an evaluation, considering one more at random.
        const Digest32 ev = pick(evaluations);
        // Reads the evaluation's payload back from the builder's index to learn which candidate it
        // evaluated; the index entry and the parsed payload are dereferenced unchecked.
        const Digest32 chosen = std::get<model::EvaluationData>(
            *model::read_payload(model::PayloadType::Evaluation,
                                 std::string_view(reinterpret_cast<const char*>(b.index().find(ev)->data.data()),
                                                  b.index().find(ev)->data.size())))
                                    .candidate;
        std::vector<Digest32> considered{chosen};
        // A second considered candidate is added only when the random pick differs from the chosen
        // one, so the list never holds a duplicate.
        if (const Digest32 more = pick(candidates); more != chosen) considered.push_back(more);
        const LogBuilder::Added a = b.add({.payload = selection_data(considered, std::vector<Digest32>{chosen}),
                                           .refs = {use(ev), require(chosen)}});
        if (a.accepted()) selections.push_back(a.id);
      } else if (what <= 6 && !selections.empty()) {
        // A continuation of whatever the selection chose (rejected when it chose something else).
        const Digest32 s = pick(selections);
        // The parent is picked from all candidates, so most of these are rejected; the log then
        // holds rejected candidates and their Verdicts, which both methods of finding descendants
        // have to skip.
        const LogBuilder::Added a = b.add(
            {.payload = candidate_data(CandidateBasis::Continuation, pick(candidates), ++seed), .refs = {cause(s)}});
        if (a.accepted()) candidates.push_back(a.id);
      } else if (what <= 8) {
        // The two causes are picked independently and may be the same candidate; half the time an
        // evaluation is cited as well, which must not count as an ancestor.
        std::vector<Ref> refs{cause(pick(candidates)), cause(pick(candidates))};
        if (!evaluations.empty() && rng() % 2 == 0) refs.push_back(cause(pick(evaluations)));
        const LogBuilder::Added a = b.add({.payload = candidate_data(CandidateBasis::Derivation, std::nullopt, ++seed), .refs = refs});
        if (a.accepted()) candidates.push_back(a.id);
      } else {
        const std::vector<Digest32>& pool = (rng() % 2 == 0 || selections.empty()) ? candidates : selections;
        // The retracted record and the cause are picked independently from the same pool; the
        // result is not kept, so retractions never serve as parents or causes later.
        b.add({.payload = retraction_data(pick(pool)), .refs = {cause(pick(pool))}, .author = std::string(kAgent)});
      }
    }
    const QueryContext ctx = context_of(b);
    size_t nonempty = 0;
    for (size_t pos = 0; pos < ctx.size(); ++pos) {
      const model::Record& r = ctx.at(pos);
      // Every accepted record except a Verdict is a valid target of descendants, retractions,
      // Requests and Evaluations included.
      if (r.kind == model::RecordKind::Verdict || !ctx.accepted(pos)) continue;
      const JsonValue got = answer(descendants(ctx, r.id));
      const std::vector<std::string> expected = descendants_by_definition(ctx, r.id);
      EXPECT_EQ(ids_of(*got.find("descendants")), expected) << "round " << round << ", record at " << pos;
      // Counts the records that have at least one descendant.
      nonempty += !expected.empty();
    }
    // Agreement on empty answers alone would prove little, so each round must produce more than
    // three records with descendants.
    EXPECT_GT(nonempty, 3u) << "round " << round << " made too flat a log to tell anything";
  }
}

// ---- q3 siblings ----

TEST(SiblingsQuery, SameBasisAndSameCauses) {
  // a and c are two continuations anchored on s; a second selection s2 of r anchors one more
  // continuation elsewhere.
  LogBuilder b;
  const auto [r, e, s] = b.chosen_candidate();
  const Digest32 a = b.continuation(s, r, 2);
  const Digest32 c = b.continuation(s, r, 3);
  const Digest32 er = b.evaluation(r);
  const Digest32 s2 = b.selection({r}, {r}, {er});
  const Digest32 other_anchor = b.continuation(s2, r, 4);
  const Digest32 d1 = derivation(b, {a}, 5);
  const Digest32 d2 = derivation(b, {a}, 6);
  // d1 and d2 both derive from exactly {a}; d3 derives from {a, c}, a different set of causes.
  const Digest32 d3 = derivation(b, {a, c}, 7);
  const Digest32 r2 = b.root_candidate(8);
  // Retracted after everything else, so c is still a sibling of a and appears in a's answer with
  // its annotation.
  b.retract(c, kAgent);
  const QueryContext ctx = context_of(b);

  struct Case {
    std::string name;
    Digest32 target;
    std::vector<Digest32> expected;
  };
  const Case cases[] = {
      {"continuations anchored on one selection, the retracted one included", a, {c}},
      {"and the other way round", c, {a}},
      {"a continuation anchored elsewhere has none", other_anchor, {}},
      {"derivations from the same candidates", d1, {d2}},
      {"a derivation from more candidates has none", d3, {}},
      {"a root has none, though another root exists", r, {}},
      {"the other root", r2, {}},
  };
  // Roots have no siblings even when another root exists, and a continuation's siblings must share
  // its anchor.
  for (const Case& k : cases) {
    const JsonValue got = answer(siblings(ctx, k.target));
    EXPECT_EQ(ids_of(*got.find("siblings")), hexes(k.expected)) << k.name;
  }
  // The retracted sibling is listed with its annotation.
  const JsonValue got = answer(siblings(ctx, a));
  // c is a's only sibling, so it is the first element.
  EXPECT_TRUE(got.find("siblings")->as_array().at(0).find("retracted")->as_bool());
}

// ---- the node ----

TEST(QueryNode, AnnotationsFollowRetractionTaintAndStanding) {
  LogBuilder b;
  const Digest32 req = b.request();
  const auto [r, e, s] = b.chosen_candidate();
  const Digest32 a = b.continuation(s, r, 2);
  // Retracting the root affects each record differently: r is retracted, e and s are tainted, and
  // the continuation a is compromised, as the case table spells out.
  b.retract(r, kAgent);  // r retracted; e and s, which Use or Require it, tainted
  const QueryContext ctx = context_of(b);

  struct Case {
    std::string name;
    Digest32 id;
    std::string kind, standing;
    bool tainted, retracted;
  };
  // Standing is "n/a" for records that are neither Candidate nor Selection; retraction and taint
  // are reported separately from standing, so the retracted r reports tainted as false.
  const Case cases[] = {
      {"the retracted candidate", r, "Candidate", "compromised", false, true},
      {"its evaluation", e, "Evaluation", "n/a", true, false},
      {"the selection that chose it", s, "Selection", "unsound", true, false},
      {"the continuation anchored there", a, "Candidate", "compromised", false, false},
      {"a request", req, "Request", "n/a", false, false},
  };
  for (const Case& c : cases) {
    const JsonValue node = *answer(standing(ctx, c.id)).find("node");
    EXPECT_EQ(node.find("id")->as_string(), hex(c.id)) << c.name;
    EXPECT_EQ(node.find("kind")->as_string(), c.kind) << c.name;
    EXPECT_EQ(node.find("standing")->as_string(), c.standing) << c.name;
    EXPECT_EQ(node.find("tainted")->as_bool(), c.tainted) << c.name;
    EXPECT_EQ(node.find("retracted")->as_bool(), c.retracted) << c.name;
    // Without artifacts or requirements a node has no such members at all, rather than empty ones.
    EXPECT_EQ(node.find("artifacts"), nullptr) << c.name;
    EXPECT_EQ(node.find("requirements"), nullptr) << c.name;
  }
  // And the same nodes wherever a query lists them: the retracted ancestor in a line.
  const JsonValue line = *answer(descent(ctx, a)).find("line");
  EXPECT_EQ(line.as_array().at(1).find("node")->find("retracted")->as_bool(), true);
  EXPECT_EQ(line.as_array().at(0).find("node")->find("standing")->as_string(), "unsound");
}

TEST(QueryNode, ArtifactsAndRequirements) {
  LogBuilder b;
  const Digest32 req = b.request();
  // Two requirements, each caused by the request; their ids are sorted below before being placed
  // in the evaluation.
  const Digest32 q1 = b.accepted({.payload = requirement_data("a"), .refs = {cause(req)}});
  const Digest32 q2 = b.accepted({.payload = requirement_data("b"), .refs = {cause(req)}});
  model::CandidateData with = candidate_data(CandidateBasis::Root, std::nullopt, 2);
  // The second artifact has no name; in the answer its "name" member is null rather than absent.
  with.artifacts = std::vector<model::ArtifactRef>{artifact("sha256-bytes", 'a', "app.tar"), artifact("sha256-bytes", 'b')};
  const Digest32 c = b.accepted({.payload = with});
  model::CandidateData empty = candidate_data(CandidateBasis::Root, std::nullopt, 3);
  // An explicitly empty list, as opposed to one left unset; the answer omits it just the same.
  empty.artifacts = std::vector<model::ArtifactRef>{};
  const Digest32 c_empty = b.accepted({.payload = empty});
  // Sorted before being put in the payload, and the answer is expected to list them in the same
  // order.
  std::vector<Digest32> reqs{q1, q2};
  std::sort(reqs.begin(), reqs.end());
  model::EvaluationDataV2 ev = evaluation_v2_data(c, reqs);
  ev.evidence = {artifact("sha256-bytes", 'c', "report.txt")};
  // A version 2 evaluation with one evidence artifact and both requirements, using the candidate
  // and both requirement records.
  const Digest32 e2 = b.accepted({.payload = ev, .refs = {use(c), use(q1), use(q2)}});
  const Digest32 e2_bare = b.accepted({.payload = evaluation_v2_data(c), .refs = {use(c)}});
  const Digest32 e1 = b.evaluation(c);
  const QueryContext ctx = context_of(b);

  const auto node_of = [&](const Digest32& id) { return *answer(standing(ctx, id)).find("node"); };
  // Reduces each artifact to "scheme:first two digest characters:name", with "null" for a missing
  // name; for example the first artifact of c becomes "sha256-bytes:aa:app.tar".
  const auto artifacts = [](const JsonValue& node) {
    std::vector<std::string> out;
    if (const JsonValue* a = node.find("artifacts")) {
      for (const JsonValue& x : a->as_array()) {
        // Each artifact object has exactly three members: scheme, digest and name.
        EXPECT_EQ(x.as_object().size(), 3u);
        const JsonValue& name = *x.find("name");
        out.push_back(x.find("scheme")->as_string() + ":" + x.find("digest")->as_string().substr(0, 2) + ":" +
                      (name.is_null() ? "null" : name.as_string()));
      }
    }
    return out;
  };
  const auto requirements = [](const JsonValue& node) {
    std::vector<std::string> out;
    if (const JsonValue* r = node.find("requirements")) {
      for (const JsonValue& x : r->as_array()) out.push_back(x.as_string());
    }
    return out;
  };
  EXPECT_EQ(artifacts(node_of(c)), (std::vector<std::string>{"sha256-bytes:aa:app.tar", "sha256-bytes:bb:null"}));
  EXPECT_EQ(node_of(c_empty).find("artifacts"), nullptr);  // an empty list is left out
  EXPECT_EQ(artifacts(node_of(e2)), (std::vector<std::string>{"sha256-bytes:cc:report.txt"}));
  // Requirements are listed as bare hex ids, in the order the payload holds them.
  EXPECT_EQ(requirements(node_of(e2)), hexes(reqs));
  EXPECT_EQ(node_of(e2_bare).find("artifacts"), nullptr);
  EXPECT_EQ(node_of(e2_bare).find("requirements"), nullptr);
  // A version 1 evaluation has no artifacts member.
  EXPECT_EQ(node_of(e1).find("artifacts"), nullptr);
  EXPECT_EQ(node_of(q1).find("requirements"), nullptr);
}

TEST(QueryNode, ResultArtifacts) {
  LogBuilder b;
  const Digest32 request = b.request();
  // A capability, an action for the request that requires it, then a result caused by that action
  // carrying one artifact.
  const Digest32 capability = b.accepted({.payload = capability_data()});
  const Digest32 action = b.accepted({.payload = action_data(request), .refs = {require(capability)}});
  model::ResultData result = result_data(action);
  result.artifacts = std::vector<model::ArtifactRef>{artifact("sha256-bytes", 'd', "out.log")};
  const Digest32 r = b.accepted({.payload = result, .refs = {cause(action)}});
  const QueryContext ctx = context_of(b);
  const JsonValue node = *answer(standing(ctx, r)).find("node");
  ASSERT_NE(node.find("artifacts"), nullptr);
  EXPECT_EQ(node.find("artifacts")->as_array().at(0).find("name")->as_string(), "out.log");
  EXPECT_EQ(node.find("kind")->as_string(), "Result");
}

// ---- q4 frontier ----

TEST(FrontierQuery, CandidatesAwaitingADecisionOrAContinuation) {
  using Entries = std::vector<std::pair<std::string, std::string>>;  // (id, reason)
  struct Case {
    std::string name;
    // Each case builds its own log and returns the frontier expected, in the order the records
    // were added, as (id, reason) pairs.
    std::function<Entries(LogBuilder&)> build;  // returns the frontier expected
  };
  const Case cases[] = {
      {"a candidate nobody considered",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return Entries{{hex(c), "unconsidered"}};
       }},
      {"chosen and not continued; the other considered one is decided",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         // c2 was considered but not chosen, so the selection decides it and it leaves the
         // frontier; c1 stays with a different reason.
         b.selection({c1, c2}, {c1}, {b.evaluation(c1)});
         return Entries{{hex(c1), "selected-no-continuation"}};
       }},
      {"a continuation takes the chosen one's place",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         const Digest32 s = b.selection({c1, c2}, {c1}, {b.evaluation(c1)});
         // Once c1 is continued it drops off, and its continuation enters the frontier as
         // unconsidered.
         const Digest32 cont = b.continuation(s, c1, 3);
         return Entries{{hex(cont), "unconsidered"}};
       }},
      {"a selection of nothing decides what it considered",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate(1);
         // A selection with no chosen list still decides every candidate it considered, leaving
         // nothing on the frontier.
         b.accepted({.payload = selection_data({c}, std::nullopt)});
         return Entries{};
       }},
      {"a derivation from the chosen one is no continuation",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // Only a continuation takes a chosen candidate off the frontier; a derivation from it
         // leaves c there and adds d as unconsidered.
         const Digest32 d = derivation(b, {c}, 4);
         return Entries{{hex(c), "selected-no-continuation"}, {hex(d), "unconsidered"}};
       }},
      {"a retracted selection still decided, and a retracted candidate is still listed",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         const Digest32 s = b.selection({c1, c2}, {c1}, {b.evaluation(c1)});
         const Digest32 c3 = b.root_candidate(3);
         // Retracting the selection does not undo its decision on c2, and retracting c3 does not
         // remove it from the frontier.
         b.retract(s, kAgent);
         b.retract(c3, kAgent);
         return Entries{{hex(c1), "selected-no-continuation"}, {hex(c3), "unconsidered"}};
       }},
      {"a rejected candidate is not on it",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         // Rejected because a root names a parent; only accepted candidates appear on the
         // frontier.
         b.add({.payload = candidate_data(CandidateBasis::Root, c1, 2)});  // a root with a parent
         return Entries{{hex(c1), "unconsidered"}};
       }},
  };
  for (const Case& c : cases) {
    LogBuilder b;
    const Entries expected = c.build(b);
    const QueryContext ctx = context_of(b);
    Entries got;
    const JsonValue a = answer(frontier(ctx));
    for (const JsonValue& e : a.find("frontier")->as_array()) {
      got.emplace_back(e.find("node")->find("id")->as_string(), e.find("reason")->as_string());
    }
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(FrontierQuery, OfAnEmptyLog) {
  // A context builds from no records at all.
  const auto ctx = QueryContext::build({}, test_rules());
  ASSERT_TRUE(ctx);
  // The exact canonical text of an empty frontier.
  EXPECT_EQ(*frontier(*ctx), R"({"frontier":[]})");
  EXPECT_EQ(error_of(standing(*ctx, filled(1))), "record " + hex(filled(1)) + " not found");
}

// ---- q5 standing ----

TEST(StandingQuery, RestorationsInIdOrder) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  // Retracting the evaluation the selection used makes s unsound; r1 and r2 are later selections
  // that name s as the one they restore.
  b.retract(e, kAgent);  // s unsound
  const Digest32 r1 = b.selection({c}, {c}, {b.evaluation(c)}, s);
  const Digest32 r2 = b.selection({c}, {c}, {b.evaluation(c)}, s);
  const Digest32 plain = b.root_candidate(7);
  const QueryContext ctx = context_of(b);

  std::vector<Digest32> both{r1, r2};
  // Restorations are expected in ascending id order, not in the order they were logged.
  std::sort(both.begin(), both.end());
  const auto restorations = [&](const Digest32& id) {
    std::vector<std::string> out;
    const JsonValue a = answer(standing(ctx, id));
    for (const JsonValue& x : a.find("restorations")->as_array()) out.push_back(x.as_string());
    return out;
  };
  EXPECT_EQ(restorations(s), hexes(both));
  // Restorations are listed alongside the standing; s still reports "unsound".
  EXPECT_EQ(answer(standing(ctx, s)).find("node")->find("standing")->as_string(), "unsound");
  EXPECT_TRUE(restorations(r1).empty());
  EXPECT_TRUE(restorations(plain).empty());
  // A selection that restores another, a plain candidate and an evaluation each have an empty
  // restorations list rather than no member.
  EXPECT_TRUE(restorations(e).empty());
}

// ---- q6 evidence ----

std::vector<std::pair<std::string, std::vector<std::string>>> rests_on(const JsonValue& a) {
  // Flattens an evidence answer into (selection id, ["evaluation id:criterion:outcome", ...]) per
  // entry, keeping both orders.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;  // (selection, [evaluation:outcome])
  for (const JsonValue& entry : a.find("rests_on")->as_array()) {
    std::vector<std::string> items;
    for (const JsonValue& item : entry.find("evidence")->as_array()) {
      items.push_back(item.find("node")->find("id")->as_string() + ":" + item.find("criterion")->as_string() + ":" +
                      item.find("outcome")->as_string());
    }
    out.emplace_back(entry.find("selection")->find("id")->as_string(), items);
  }
  return out;
}

TEST(EvidenceQuery, SelectionsOfTheDescentWithTheEvaluationsTheyUsed) {
  LogBuilder b;
  // A chain of three candidates r, a, c joined by the selections s1 and s2, each selection using
  // one evaluation.
  const auto [r, e1, s1] = b.chosen_candidate();
  const Digest32 a = b.continuation(s1, r, 2);
  const Digest32 e2 = b.evaluation(a);
  const Digest32 s2 = b.selection({a}, {a}, {e2});
  const Digest32 c = b.continuation(s2, a, 3);
  const QueryContext ctx = context_of(b);
  // The default evaluation from the helper gives the criterion "unit tests" and the outcome
  // "passed".
  const auto item = [](const Digest32& e) { return hex(e) + ":unit tests:passed"; };

  using Rests = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // Selections along the descent come nearest first: s2, which anchors c, then s1, which anchors
  // a.
  EXPECT_EQ(rests_on(answer(evidence(ctx, c))), (Rests{{hex(s2), {item(e2)}}, {hex(s1), {item(e1)}}}));
  EXPECT_EQ(rests_on(answer(evidence(ctx, a))), (Rests{{hex(s1), {item(e1)}}}));
  // A root has no selection in its descent, so its list is empty.
  EXPECT_EQ(rests_on(answer(evidence(ctx, r))), Rests{});
  // Asked about a selection, evidence lists that selection itself with the evaluations it used.
  EXPECT_EQ(rests_on(answer(evidence(ctx, s2))), (Rests{{hex(s2), {item(e2)}}}));
  EXPECT_EQ(answer(evidence(ctx, c)).find("target")->find("id")->as_string(), hex(c));
}

TEST(EvidenceQuery, OutcomeLabelsOfBothShapesAndUsesThatAreNoEvaluations) {
  LogBuilder b;
  const Digest32 c = b.root_candidate(1);
  const Digest32 other = b.root_candidate(2);
  const Digest32 failed = b.accepted({.payload = evaluation_data(c, model::OutcomeWord::Failed), .refs = {use(c)}});
  model::EvaluationData scored = evaluation_data(c);
  scored.criterion = "latency";
  // A scored outcome is written as its first number, then "e-", then its second: {7, 1} becomes
  // "7e-1" and {-5, 0} becomes "-5e-0".
  scored.outcome = model::ScoredValue{7, 1};
  const Digest32 e_scored = b.accepted({.payload = scored, .refs = {use(c)}});
  model::EvaluationData negative = evaluation_data(c);
  negative.outcome = model::ScoredValue{-5, 0};
  const Digest32 e_negative = b.accepted({.payload = negative, .refs = {use(c)}});
  model::EvaluationDataV2 blocked = evaluation_v2_data(c);
  blocked.outcome = model::OutcomeWord::Blocked;
  const Digest32 e_blocked = b.accepted({.payload = blocked, .refs = {use(c)}});
  // Uses a candidate too: that is no evidence item.
  const Digest32 s = b.accepted({.payload = selection_data({c, other}, std::vector<Digest32>{c}),
                                 .refs = {use(failed), use(e_scored), use(e_negative), use(e_blocked), use(other), require(c)}});
  const QueryContext ctx = context_of(b);

  std::vector<std::pair<Digest32, std::string>> expected{{failed, "unit tests:failed"},
                                                         {e_scored, "latency:scored 7e-1"},
                                                         {e_negative, "unit tests:scored -5e-0"},
                                                         {e_blocked, "unit tests:blocked"}};
  // Sorting the pairs orders them by evaluation id, the order the answer lists the items in.
  std::sort(expected.begin(), expected.end());  // the order of the Use refs
  std::vector<std::string> items;
  for (const auto& [id, text] : expected) items.push_back(hex(id) + ":" + text);
  using Rests = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(rests_on(answer(evidence(ctx, s))), (Rests{{hex(s), items}}));
}

// ---- q7 selected ----

TEST(SelectedQuery, SelectionsForExactlyTheObjective) {
  LogBuilder b;
  // Two roots, each with one evaluation; the selections below are for the default objective "ship
  // the fix" unless one is given.
  const Digest32 c1 = b.root_candidate(1);
  const Digest32 c2 = b.root_candidate(2);
  const Digest32 e1 = b.evaluation(c1);
  const Digest32 e2 = b.evaluation(c2);
  // Chooses two, listed against id order: the answer keeps the payload's order.
  std::vector<Digest32> chosen{c1, c2};
  // Reverse sort puts the chosen ids in descending order; the expected answer keeps that order
  // instead of sorting it.
  std::sort(chosen.rbegin(), chosen.rend());
  const Digest32 both = b.accepted({.payload = selection_data({c1, c2}, chosen),
                                    .refs = {use(e1), use(e2), require(c1), require(c2)}});
  // This selection chooses nothing and does not appear in the expected answer for its objective.
  b.accepted({.payload = selection_data({c1}, std::nullopt)});  // same objective, nothing chosen
  const Digest32 other = b.accepted({.payload = selection_data({c1}, std::vector<Digest32>{c1}, "ship the docs"),
                                     .refs = {use(e1), require(c1)}});
  const Digest32 later = b.selection({c2}, {c2}, {e2});
  // A retracted selection still appears, listed after the earlier one.
  b.retract(later, kAgent);  // still a selection made for the objective
  const QueryContext ctx = context_of(b);

  struct Entry {
    std::string selection;
    std::vector<std::string> chosen, evaluations;
    bool operator==(const Entry&) const = default;
  };
  // Collects each listed selection's id, its chosen ids and the ids of its evidence evaluations,
  // and checks that the objective is echoed back.
  const auto entries = [&](std::string_view objective) {
    const JsonValue a = answer(selected(ctx, objective));
    EXPECT_EQ(a.find("objective")->as_string(), objective);
    std::vector<Entry> out;
    for (const JsonValue& e : a.find("selections")->as_array()) {
      std::vector<std::string> evaluations;
      for (const JsonValue& item : e.find("evidence")->as_array()) evaluations.push_back(item.find("node")->find("id")->as_string());
      out.push_back({e.find("selection")->find("id")->as_string(), ids_of(*e.find("chosen")), evaluations});
    }
    return out;
  };
  std::vector<Digest32> used{e1, e2};
  // Evidence evaluations are expected in ascending id order, while chosen keeps the payload's
  // order.
  std::sort(used.begin(), used.end());
  EXPECT_EQ(entries("ship the fix"),
            (std::vector<Entry>{{hex(both), hexes(chosen), hexes(used)}, {hex(later), {hex(c2)}, {hex(e2)}}}));
  EXPECT_EQ(entries("ship the docs"), (std::vector<Entry>{{hex(other), {hex(c1)}, {hex(e1)}}}));
  // Objectives match exactly: a change of case, a trailing space or an empty objective find
  // nothing.
  EXPECT_TRUE(entries("Ship the fix").empty());
  EXPECT_TRUE(entries("ship the fix ").empty());
  EXPECT_TRUE(entries("").empty());
}

// ---- the context ----

TEST(QueryContext, LogsThatDoNotVerify) {
  LogBuilder b;
  b.chosen_candidate();
  // A verified log of a request-free chosen candidate: candidate, evaluation and selection, each
  // followed by its Verdict.
  const std::vector<model::Record> good = b.records();

  struct Case {
    std::string name;
    std::function<void(std::vector<model::Record>&)> spoil;
    std::string expected;
  };
  // Each case spoils a copy of the good log; every one fails with the reason InvalidPayload.
  const Case cases[] = {
      {"a subject without its Verdict", [](auto& r) { r.pop_back(); }, "log does not verify: Some(InvalidPayload)"},
      {"a Verdict first", [](auto& r) { r.erase(r.begin()); }, "log does not verify: Some(InvalidPayload)"},
      {"a Verdict that rejects an acceptable subject",
       [](auto& r) {
         const std::string data = R"({"reason":"LineageInvalid","result":"Reject"})";
         r.back().data.assign(data.begin(), data.end());
         // seal is checked for success after the edit, so the record is still well formed and only
         // its Verdict payload is at fault.
         EXPECT_TRUE(model::seal(r.back()));
       },
       "log does not verify: Some(InvalidPayload)"},
      {"a Verdict that accepts with a reason",
       [](auto& r) {
         const std::string data = R"({"reason":"LineageInvalid","result":"Accept"})";
         r.back().data.assign(data.begin(), data.end());
         EXPECT_TRUE(model::seal(r.back()));
       },
       "log does not verify: Some(InvalidPayload)"},
      {"a Verdict of another space",
       [](auto& r) {
         // The Verdict moves to another space and is resealed; the log fails over the space alone.
         r.back().space = filled(3);
         EXPECT_TRUE(model::seal(r.back()));
       },
       "log does not verify: Some(InvalidPayload)"},
  };
  for (const Case& c : cases) {
    std::vector<model::Record> records = good;
    c.spoil(records);
    // Retimed so that only the spoilt part fails.
    const auto ctx = QueryContext::build(records, b.rules());
    // ASSERT stops the test on the first case that builds, since error() would then be read from a
    // success.
    ASSERT_FALSE(ctx) << c.name;
    EXPECT_EQ(ctx.error().message, c.expected) << c.name;
    // Every failure to verify carries the LogDoesNotVerify kind, unlike the Refused errors of a
    // bad target.
    EXPECT_EQ(ctx.error().query_kind(), QueryErrorKind::LogDoesNotVerify) << c.name;
  }

  // A reason other than InvalidPayload is carried too: a lone Verdict naming an unknown subject.
  auto verdict = verify::build_verdict(b.records()[0], 1, std::nullopt);
  ASSERT_TRUE(verdict);
  verdict->refs = {cause(filled(9))};
  ASSERT_TRUE(model::seal(*verdict));
  const auto lone = QueryContext::build({*verdict}, b.rules());
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message, "log does not verify: Some(RefUnresolved)");
  // The reason is available as a value as well as inside the message, and the error code is
  // Corrupt.
  EXPECT_EQ(lone.error().reason, model::ReasonCode::RefUnresolved);
  EXPECT_EQ(lone.error().code, ErrorCode::Corrupt);

  // With no reason the message ends in "None".
  EXPECT_EQ(log_does_not_verify(std::nullopt).message, "log does not verify: None");
}

// A context kept by its owner answers as a fresh one, query after query.
TEST(QueryContext, KeptContextAnswersLikeAFreshOne) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 a = b.continuation(s, c, 2);
  // The kept context is moved before use, so this also checks that a moved-to context still
  // answers.
  QueryContext kept = context_of(b);
  QueryContext moved = std::move(kept);
  for (int i = 0; i < 3; ++i) {
    // Each round compares against a context built fresh from the same builder, so an answer that
    // changed between repeated queries would show up as a mismatch.
    EXPECT_EQ(*descendants(moved, c), *descendants(context_of(b), c));
    EXPECT_EQ(*descent(moved, a), *descent(context_of(b), a));
  }
}

TEST(QueryNames, ArgumentsByName) {
  // Each query name with the argument it takes: a record id for five, none for frontier, an
  // objective for selected.
  const std::pair<std::string_view, ArgumentKind> cases[] = {
      {"descent", ArgumentKind::RecordId}, {"descendants", ArgumentKind::RecordId}, {"siblings", ArgumentKind::RecordId},
      {"frontier", ArgumentKind::None},    {"standing", ArgumentKind::RecordId},    {"evidence", ArgumentKind::RecordId},
      {"selected", ArgumentKind::Objective},
  };
  for (const auto& [text, kind] : cases) {
    const auto name = json::parse_enum<QueryName>(text);
    ASSERT_TRUE(name) << text;
    EXPECT_EQ(argument_kind(*name), kind) << text;
  }
  // Names are matched exactly in lower case, and a name that is not one of the seven is not
  // parsed.
  EXPECT_FALSE(json::parse_enum<QueryName>("Descent"));
  EXPECT_FALSE(json::parse_enum<QueryName>("graph"));
}

TEST(RecordIdArgument, SixtyFourLowercaseHexCharactersOnly) {
  // Exactly 64 lower-case hex characters is the only accepted form.
  const std::string good(64, 'a');
  // Wrong case, 63 or 65 characters, a non-hex character and an empty string are all refused, and
  // the message quotes the input with quotes, backslashes and newlines escaped.
  const std::pair<std::string, std::string> bad[] = {
      {std::string(64, 'A'), "invalid record id \"" + std::string(64, 'A') + "\""},
      {std::string(63, 'a'), "invalid record id \"" + std::string(63, 'a') + "\""},
      {std::string(65, 'a'), "invalid record id \"" + std::string(65, 'a') + "\""},
      {std::string(63, 'a') + "g", "invalid record id \"" + std::string(63, 'a') + "g\""},
      {"", "invalid record id \"\""},
      {"say \"hi\"\\", R"(invalid record id "say \"hi\"\\")"},
      {std::string(63, 'a') + "\n", "invalid record id \"" + std::string(63, 'a') + "\\n\""},
  };
  ASSERT_TRUE(model::parse_record_id_argument(good));
  // Each pair of "a" characters is one byte 0xaa, so the parsed id equals filled(0xaa).
  EXPECT_EQ(*model::parse_record_id_argument(good), filled(0xaa));
  for (const auto& [text, message] : bad) {
    const auto r = model::parse_record_id_argument(text);
    ASSERT_FALSE(r) << text;
    // The message shows the input as given, escaped, so that control characters in a bad argument
    // are visible.
    EXPECT_EQ(r.error().message, message);
  }
}

}  // namespace
}  // namespace quillmar::queries
