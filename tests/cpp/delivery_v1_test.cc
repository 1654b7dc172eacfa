// The clauses of delivery-receipt-v1 over small logs: what makes a claim, which claim of a request
// is evaluated, and each clause's finding for the evaluated claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/profiles/profile_table.h"
#include "tests/cpp/profile_support.h"
#include "tests/cpp/test_support.h"

namespace quillmar::profiles {
namespace {

using receipt::short_id;

using receipt::ClauseResult;
using receipt::ProfileResult;
using receipt::ProfileStatus;

using model::OutcomeWord;
using testing::artifact;
using testing::cause;
using testing::LogBuilder;
using testing::use;

// Name of the profile whose result each test takes from the report; every expected clause below
// belongs to it.
constexpr std::string_view kDelivery = "delivery-receipt-v1";

// Shortens an id the same way clause details print ids, so expected strings can be built from the
// digests the builder returns.
std::string s(const Digest32& id) { return short_id(id); }

// Settings for one extended evaluation. The defaults give the evaluation that passes D2 to D5 in
// AnIndependentEvaluatedDeliveryConforms; each case overrides only the field it tests.
struct EvaluationOptions {
  model::EvaluationOutcome outcome = OutcomeWord::Passed;
  // Matches the default candidate's artifact by kind and digest, so with both defaults D3 finds
  // the evidence on the record.
  std::vector<model::ArtifactRef> evidence = {artifact("sha256-bytes", 'a')};
  // D5 reports the weakest basis among the used evaluations; one Declared evaluation changes its
  // detail from "recomputed" to "declared".
  model::EvaluationBasis basis = model::EvaluationBasis::Recomputed;
  // When either flag is false, that hash is left unset and D5 fails with "lacks procedure_hash or
  // input_hash" for that evaluation.
  bool procedure_hash = true;
  bool input_hash = true;
  // Setting this to testing::kAgent makes the evaluation the producer's own, which D4 rejects.
  std::string author = std::string(testing::kOtherAgent);  // not the producer of the candidates
};

// Logs of deliveries: requests with requirements, candidates of the agent with artifacts,
// extended evaluations by another actor, and Selections that use them.
struct DeliveryLog {
  // Built with core-conformant rules, so D6's fallback core profile passes unless a test changes
  // b.rules() before adding records.
  LogBuilder b{testing::core_conformant_rules()};

  // Adds an accepted requirement whose cause ref is the request, which is what ties it to that
  // request for D0. A requirement with required false is informational, and D1 and D2 ignore it.
  Digest32 requirement(const Digest32& request, std::string key, bool required = true) {
    model::RequirementData d = testing::requirement_data(std::move(key));
    d.required = required;
    return b.accepted({.payload = d, .refs = {cause(request)}});
  }

  // The seed keeps candidates distinct. Passing std::nullopt leaves the candidate with no artifact
  // list, so nothing a cited evidence could match comes from the candidate.
  Digest32 candidate(uint64_t seed, std::optional<std::vector<model::ArtifactRef>> artifacts = std::vector{artifact()}) {
    model::CandidateData d = testing::candidate_data(model::CandidateBasis::Root, std::nullopt, seed);
    d.artifacts = std::move(artifacts);
    return b.accepted({.payload = d});
  }

  // Builds an extended evaluation of the candidate against the given requirements. The
  // requirements are sorted first, so the payload and the ref list name them in id order whatever
  // order the caller used.
  Digest32 evaluation(const Digest32& candidate, std::vector<Digest32> requirements, EvaluationOptions how = {}) {
    std::sort(requirements.begin(), requirements.end());
    model::EvaluationDataV2 d = testing::evaluation_v2_data(candidate, requirements);
    d.outcome = how.outcome;
    d.evidence = how.evidence;
    d.basis = how.basis;
    // Each hash is filled only when its flag is set, so a test can drop one hash and leave the
    // other in place.
    if (how.procedure_hash) d.evaluator.procedure_hash = testing::filled(7);
    if (how.input_hash) d.evaluator.input_hash = testing::filled(8);
    // The evaluation uses the candidate and each requirement it names; these use refs are how D0
    // and D1 bind it to requirements and a request.
    std::vector<model::Ref> refs = {use(candidate)};
    for (const Digest32& q : requirements) refs.push_back(use(q));
    return b.accepted({.payload = d, .refs = refs, .author = how.author});
  }

  // An evaluation in the older shape, by the other agent. It names no requirement, evidence set or
  // decider binding, so on its own it never makes a claim, and next to an extended one it fails D3
  // and D5.
  Digest32 v1_evaluation(const Digest32& candidate) {
    return b.accepted({.payload = testing::evaluation_data(candidate), .refs = {use(candidate)},
                       .author = std::string(testing::kOtherAgent)});
  }

  // Adds a Selection choosing the given candidates and using the given evaluations. Unless a wider
  // considered set is passed, it considers exactly what it chooses, as in the case that considers
  // c1 and c2 but chooses only c1.
  Digest32 select(const std::vector<Digest32>& chosen, const std::vector<Digest32>& evaluations,
                  std::vector<Digest32> considered = {}) {
    if (considered.empty()) considered = chosen;
    return b.selection(considered, chosen, evaluations);
  }

  // Retracts the target as the given author. Retraction can make a claim unsound, taint it, or
  // drop a requirement or evaluation from coverage, depending on the target.
  Digest32 retract(const Digest32& target, std::string_view author) { return b.retract(target, author); }
};

// Expected detail and pass flag of one clause. Clauses that a case does not list are not checked.
struct Expected {
  std::string clause;
  std::string detail;
  bool passed;
};

struct Case {
  std::string what;
  // Fills a fresh log and returns the expectations for it. It may capture ids it creates and build
  // the detail strings from them.
  std::function<std::vector<Expected>(DeliveryLog&)> build;
};

// Each case gets its own DeliveryLog, so records of one case never reach another. The log is
// validated only after build returns, so records added late in the builder, such as retractions,
// count.
void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    DeliveryLog log;
    const std::vector<Expected> expected = c.build(log);
    const receipt::Report r = testing::validate_log(log.b);
    // The ASSERT returns from expect_cases, so an Invalid report stops all later cases in the
    // array, not only this one. The rendered report is printed to show why.
    ASSERT_NE(r.status, receipt::ReportStatus::Invalid) << c.what << "\n" << receipt::render_text(r);
    const ProfileResult p = testing::result_of(r, kDelivery);
    for (const Expected& e : expected) {
      const ClauseResult got = testing::clause_of(p, e.clause);
      EXPECT_EQ(got.detail, e.detail) << c.what << ": " << e.clause;
      EXPECT_EQ(got.passed, e.passed) << c.what << ": " << e.clause;
    }
  }
}

// Checks every clause and the status for the plain conforming delivery: the agent produces,
// another actor evaluates with a passing outcome, and the Selection uses that evaluation.
TEST(DeliveryV1, AnIndependentEvaluatedDeliveryConforms) {
  DeliveryLog log;
  const Digest32 req = log.b.request();
  const Digest32 q = log.requirement(req, "tests-pass");
  const Digest32 c = log.candidate(1);
  const Digest32 e = log.evaluation(c, {q});
  const Digest32 sel = log.select({c}, {e});
  const receipt::Report r = testing::validate_log(log.b);
  const ProfileResult p = testing::result_of(r, kDelivery);
  // D4 names "agent" as producer because candidates come from the default author and the
  // evaluation from kOtherAgent. D6 falls back to the core profile because the log declares none.
  const std::vector<ClauseResult> expected = {
      {"D0", "claim " + s(sel) + " for request " + s(req), true},
      {"D1", s(sel) + ": 1 required requirement(s) covered", true},
      {"D2", s(sel) + ": every used evaluation of a required requirement passed", true},
      {"D3", s(sel) + ": 1 evaluation(s) bound to the chosen candidate, evidence on the record", true},
      {"D4", s(sel) + ": producer \"agent\", every evaluator distinct", true},
      {"D5", s(sel) + ": weakest basis recomputed", true},
      {"D6", "quillmar-core-v1: Conformant (not declared; evaluated as the fallback)", true},
      {"D7", s(sel) + ": sound, untainted", true},
  };
  // Comparing whole vectors also checks the number and order of clauses, D0 through D7.
  EXPECT_EQ(p.clauses, expected) << receipt::render_text(r);
  EXPECT_EQ(p.status, ProfileStatus::Conformant);
}

TEST(DeliveryV1, WhatMakesAClaim) {
  // When D0 finds no claim, every other clause fails with the same detail, so each no-claim case
  // expects all eight entries.
  const auto no_claim = [] {
    std::vector<Expected> out = {{"D0",
                                  "no delivery claim: no accepted Selected selection whose used evaluations bind to "
                                  "requirements of exactly one request",
                                  false}};
    for (const char* id : {"D1", "D2", "D3", "D4", "D5", "D6", "D7"}) out.push_back({id, "no claim to evaluate", false});
    return out;
  };
  const Case cases[] = {
      {"an empty log", [&](DeliveryLog&) { return no_claim(); }},
      {"v1 evaluations only",
       [&](DeliveryLog& l) {
         // A requirement exists, but the v1 evaluation uses only the candidate, so no used
         // evaluation binds to any requirement.
         l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         l.select({c}, {l.v1_evaluation(c)});
         return no_claim();
       }},
      {"extended evaluations that name no requirement",
       [&](DeliveryLog& l) {
         // The request has no requirements, and the evaluation names none either.
         l.b.request();
         const Digest32 c = l.candidate(1);
         l.select({c}, {l.evaluation(c, {})});
         return no_claim();
       }},
      {"requirements of two requests",
       [&](DeliveryLog& l) {
         const Digest32 q1 = l.requirement(l.b.request(), "tests-pass");
         // A second request, accepted with its own payload, lets a single evaluation name
         // requirements of two requests, which breaks "exactly one request".
         const Digest32 r2 = l.b.accepted({.payload = testing::request_data(std::nullopt, "another")});
         const Digest32 q2 = l.requirement(r2, "docs");
         const Digest32 c = l.candidate(1);
         l.select({c}, {l.evaluation(c, {q1, q2})});
         return no_claim();
       }},
      {"two evaluations, each of another request's requirement",
       [&](DeliveryLog& l) {
         const Digest32 q1 = l.requirement(l.b.request(), "tests-pass");
         const Digest32 r2 = l.b.accepted({.payload = testing::request_data(std::nullopt, "another")});
         const Digest32 q2 = l.requirement(r2, "docs");
         const Digest32 c = l.candidate(1);
         // Each evaluation binds to one request, but together they span two, so the Selection
         // still makes no claim.
         l.select({c}, {l.evaluation(c, {q1}), l.evaluation(c, {q2})});
         return no_claim();
       }},
      {"a selection of nothing",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         // The Selection is built directly with no chosen candidates, so it is not a Selected
         // selection, even though it uses an evaluation that binds to a requirement.
         l.b.accepted({.payload = testing::selection_data({c}, std::nullopt), .refs = {use(l.evaluation(c, {q}))}});
         return no_claim();
       }},
      {"two requirements of one request",
       [&](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q1 = l.requirement(req, "tests-pass");
         const Digest32 q2 = l.requirement(req, "docs");
         const Digest32 c = l.candidate(1);
         // Two evaluations of the same request, each covering one requirement, still make one
         // claim, and D1 counts both required requirements.
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q1}), l.evaluation(c, {q2})});
         return std::vector<Expected>{{"D0", "claim " + s(sel) + " for request " + s(req), true},
                                      {"D1", s(sel) + ": 2 required requirement(s) covered", true}};
       }},
  };
  expect_cases(cases);
}

// When a request has several claims, D0 evaluates the latest sound one, or the latest if none is
// sound, and lists the others as superseded.
TEST(DeliveryV1, LatestSoundClaimOfEachRequestIsEvaluated) {
  const Case cases[] = {
      {"the later claim retracted",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q = l.requirement(req, "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 e = l.evaluation(c, {q});
         const Digest32 first = l.select({c}, {e});
         const Digest32 second = l.select({c}, {e});
         // Retracting the later Selection makes it unsound, so the earlier one is evaluated and
         // the retracted one is listed as superseded.
         l.retract(second, testing::kAgent);
         return std::vector<Expected>{
             {"D0", "claim " + s(first) + " for request " + s(req) + "; superseded: " + s(second), true},
             {"D7", s(first) + ": sound, untainted", true}};
       }},
      {"both claims unsound",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q = l.requirement(req, "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 e = l.evaluation(c, {q});
         const Digest32 first = l.select({c}, {e});
         const Digest32 second = l.select({c}, {e});
         l.retract(second, testing::kAgent);
         // With both retracted, neither is sound, so the latest, second, is evaluated and D7 fails
         // as retracted.
         l.retract(first, testing::kAgent);
         return std::vector<Expected>{
             {"D0", "claim " + s(second) + " for request " + s(req) + "; superseded: " + s(first), true},
             {"D7", s(second) + ": unsound, retracted", false}};
       }},
      {"tainted through a retracted candidate",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q = l.requirement(req, "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q})});
         // Retracting the candidate after the Selection leaves the claim in place for D0, but D7
         // now finds it tainted.
         l.retract(c, testing::kAgent);
         return std::vector<Expected>{{"D0", "claim " + s(sel) + " for request " + s(req), true},
                                      {"D7", s(sel) + ": unsound, tainted", false}};
       }},
      {"claims of two requests, in time order; superseded in request order",
       [](DeliveryLog& l) {
         const Digest32 r1 = l.b.request();
         const Digest32 r2 = l.b.accepted({.payload = testing::request_data(std::nullopt, "another")});
         const Digest32 q1 = l.requirement(r1, "tests-pass");
         const Digest32 q2 = l.requirement(r2, "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 e1 = l.evaluation(c, {q1});
         const Digest32 e2 = l.evaluation(c, {q2});
         // Selections alternate between the requests, so the latest claim of r2 comes before the
         // latest of r1 in log order.
         const Digest32 old2 = l.select({c}, {e2});
         const Digest32 old1 = l.select({c}, {e1});
         const Digest32 new2 = l.select({c}, {e2});
         const Digest32 new1 = l.select({c}, {e1});
         // D0 lists evaluated claims in time order but superseded ones by request id. For example,
         // if r1's id sorts before r2's, the tail reads old1 then old2.
         const std::string superseded = r1 < r2 ? s(old1) + ", " + s(old2) : s(old2) + ", " + s(old1);
         return std::vector<Expected>{
             {"D0",
              "claim " + s(new2) + " for request " + s(r2) + "; claim " + s(new1) + " for request " + s(r1) +
                  "; superseded: " + superseded,
              true},
             {"D7", s(new2) + ": sound, untainted; " + s(new1) + ": sound, untainted", true}};
       }},
  };
  expect_cases(cases);
}

TEST(DeliveryV1, CoverageAndFailingOutcomesOfRequiredRequirements) {
  const Case cases[] = {
      {"an informational requirement never counts",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q = l.requirement(req, "tests-pass");
         const Digest32 info = l.requirement(req, "nice-to-have", false);
         const Digest32 c = l.candidate(1);
         // The informational requirement's failing evaluation is used by the Selection, yet D1
         // counts only the one required requirement and D2 still passes.
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q}), l.evaluation(c, {info}, {.outcome = OutcomeWord::Failed})});
         return std::vector<Expected>{{"D1", s(sel) + ": 1 required requirement(s) covered", true},
                                      {"D2", s(sel) + ": every used evaluation of a required requirement passed", true}};
       }},
      {"an uncovered requirement, by key in log order",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         // Keys are chosen so that log order and key order differ; D1 lists uncovered keys in log
         // order, zz-first before aa-last.
         l.requirement(req, "zz-first");
         const Digest32 q = l.requirement(req, "tests-pass");
         l.requirement(req, "aa-last");
         const Digest32 c = l.candidate(1);
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q})});
         return std::vector<Expected>{{"D1", s(sel) + ": uncovered zz-first, aa-last", false}};
       }},
      {"a failing evaluation beside a passing one",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 pass = l.evaluation(c, {q});
         const Digest32 blocked = l.evaluation(c, {q}, {.outcome = OutcomeWord::Blocked});
         const Digest32 scored = l.evaluation(c, {q}, {.outcome = model::ScoredValue{7, 1}});
         // The passing evaluation alone is enough for D1, while D2 lists each non-passing one with
         // its outcome. ScoredValue{7, 1} prints as "scored 7e-1".
         const Digest32 sel = l.select({c}, {pass, blocked, scored});
         // Listed in the Selection's ref order, which is by id.
         std::vector<std::pair<Digest32, std::string>> failing = {{blocked, "blocked"}, {scored, "scored 7e-1"}};
         // Sorting the pairs by digest puts the expected entries in the same order as the
         // Selection's refs.
         std::sort(failing.begin(), failing.end());
         return std::vector<Expected>{
             {"D1", s(sel) + ": 1 required requirement(s) covered", true},
             {"D2", s(sel) + ": non-passing " + s(failing[0].first) + " " + failing[0].second + ", " +
                        s(failing[1].first) + " " + failing[1].second,
              false}};
       }},
      {"only failing evaluations",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         // A non-passing evaluation does not cover its requirement, so the same evaluation fails
         // both D1 and D2.
         const Digest32 e = l.evaluation(c, {q}, {.outcome = OutcomeWord::NotRun});
         const Digest32 sel = l.select({c}, {e});
         return std::vector<Expected>{{"D1", s(sel) + ": uncovered tests-pass", false},
                                      {"D2", s(sel) + ": non-passing " + s(e) + " not_run", false}};
       }},
      {"a retracted requirement is not required any more",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q = l.requirement(req, "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q}, {.outcome = OutcomeWord::Failed})});
         // The requirement is retracted after the Selection. The claim still stands in D0, but
         // with no required requirement left, D1 counts 0 and the failed evaluation no longer
         // fails D2.
         l.retract(q, testing::kUser);
         return std::vector<Expected>{{"D0", "claim " + s(sel) + " for request " + s(req), true},
                                      {"D1", s(sel) + ": 0 required requirement(s) covered", true},
                                      {"D2", s(sel) + ": every used evaluation of a required requirement passed", true}};
       }},
      {"a rejected requirement is not required",
       [](DeliveryLog& l) {
         const Digest32 req = l.b.request();
         const Digest32 q = l.requirement(req, "tests-pass");
         // The key is in force already.
         EXPECT_FALSE(l.b.add({.payload = testing::requirement_data("tests-pass"), .refs = {cause(req)}}).accepted());
         const Digest32 c = l.candidate(1);
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q})});
         return std::vector<Expected>{{"D1", s(sel) + ": 1 required requirement(s) covered", true}};
       }},
      {"a retracted evaluation covers nothing",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 e = l.evaluation(c, {q});
         const Digest32 sel = l.select({c}, {e});
         // Retracted by its own author after the Selection, the evaluation no longer covers
         // tests-pass.
         l.retract(e, testing::kOtherAgent);
         return std::vector<Expected>{{"D1", s(sel) + ": uncovered tests-pass", false}};
       }},
  };
  expect_cases(cases);
}

TEST(DeliveryV1, ChosenCandidateAndEvidenceOnTheRecord) {
  const model::ArtifactRef a = artifact("sha256-bytes", 'a');
  const model::ArtifactRef b = artifact("sha256-bytes", 'b');
  const Case cases[] = {
      {"evidence named differently is still the same artifact",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         // The candidate's artifact has the same kind and digest as a but carries a name. The
         // evaluation cites a without the name, and D3 still matches them.
         const Digest32 c = l.candidate(1, std::vector{artifact("sha256-bytes", 'a', "build.tar")});
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q}, {.evidence = {a}})});
         return std::vector<Expected>{
             {"D3", s(sel) + ": 1 evaluation(s) bound to the chosen candidate, evidence on the record", true}};
       }},
      {"nothing on the record",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         // With no artifacts on the candidate, every cited item is off the record. D3 lists
         // evaluations in id order and, within each, the items in the order they are cited.
         const Digest32 c = l.candidate(1, std::nullopt);
         const Digest32 e1 = l.evaluation(c, {q}, {.evidence = {a, b}});
         const Digest32 e2 = l.evaluation(c, {q}, {.evidence = {b}});
         const Digest32 sel = l.select({c}, {e1, e2});
         const auto [first, second] = std::minmax(e1, e2);
         const auto cites = [&](const Digest32& e) {
           std::string out;
           // Picks the evidence list that this evaluation was built with: a and b for e1, b for
           // e2.
           for (const auto& x : e == e1 ? std::vector{a, b} : std::vector{b}) {
             out += "; " + s(e) + " cites sha256-bytes:" + x.digest + " which is not on the record";
           }
           return out;
         };
         // Each cites() piece starts with "; ". substr(1) drops the first ';' and keeps its space,
         // which gives "<sel>: <first> cites ...".
         return std::vector<Expected>{{"D3", s(sel) + ":" + (cites(first) + cites(second)).substr(1), false}};
       }},
      {"no evidence, and evidence the candidate lacks",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1, std::vector{a});
         // An empty evidence set is reported as "has no evidence". The candidate's artifact does
         // not help, because nothing is cited.
         const Digest32 e = l.evaluation(c, {q}, {.evidence = {}});
         const Digest32 sel = l.select({c}, {e});
         return std::vector<Expected>{{"D3", s(sel) + ": " + s(e) + " has no evidence", false}};
       }},
      {"an evaluation of another candidate",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c1 = l.candidate(1, std::vector{a});
         const Digest32 c2 = l.candidate(2, std::vector{b});
         const Digest32 e = l.evaluation(c2, {q}, {.evidence = {b}});
         // The Selection considers both candidates but chooses c1 and uses an evaluation of c2.
         // Evidence is checked against the chosen candidate, so c2's artifact b is not on the
         // record. D4 still passes because the evaluator is distinct.
         const Digest32 sel = l.select({c1}, {e}, {c1, c2});
         return std::vector<Expected>{
             {"D3",
              s(sel) + ": " + s(e) + " judges another candidate; " + s(e) + " cites sha256-bytes:" + b.digest +
                  " which is not on the record",
              false},
             {"D4", s(sel) + ": producer \"agent\", every evaluator distinct", true}};
       }},
      {"two candidates chosen",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c1 = l.candidate(1, std::vector{a});
         const Digest32 c2 = l.candidate(2, std::vector{a});
         const Digest32 e = l.evaluation(c1, {q}, {.evidence = {a}});
         // With two chosen candidates there is no single chosen candidate. e is reported as
         // judging another candidate, a as off the record even though both candidates carry it,
         // and D4 finds no single claimed candidate.
         const Digest32 sel = l.select({c1, c2}, {e});
         return std::vector<Expected>{
             {"D3",
              s(sel) + ": chooses 2 candidates; " + s(e) + " judges another candidate; " + s(e) +
                  " cites sha256-bytes:" + a.digest + " which is not on the record",
              false},
             {"D4", s(sel) + ": no single claimed candidate", false}};
       }},
      {"a v1 evaluation beside an extended one",
       [&](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         // The extended evaluation makes the claim and covers the requirement. The v1 one beside
         // it fails D3 for its missing evidence set and D5 for its missing decider binding, while
         // D5 still reports the weakest basis.
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q}), l.v1_evaluation(c)});
         return std::vector<Expected>{
             {"D1", s(sel) + ": 1 required requirement(s) covered", true},
             {"D3", s(sel) + ": 1 evaluation(s) without an evidence set (v1 shape)", false},
             {"D5", s(sel) + ": 1 evaluation(s) carry no decider binding (v1 shape); weakest basis recomputed", false}};
       }},
  };
  expect_cases(cases);
}

// Evidence may also come from what the actions of the same thread produced, when the Result
// that names it was accepted.
TEST(DeliveryV1, ArtifactsOfAcceptedResultsInTheThreadAreOnTheRecord) {
  // This digest differs from the default candidate and evidence artifacts, so only a Result can
  // put it on the record.
  const model::ArtifactRef produced = artifact("sha256-bytes", 'c');
  enum class Result { Accepted, Rejected, None };
  // An accepted Result carrying the artifact, a Result rejected with it, and no Result at all.
  // Only the first puts the artifact on the record.
  for (const Result kind : {Result::Accepted, Result::Rejected, Result::None}) {
    DeliveryLog l;
    const Digest32 req = l.b.request();
    const Digest32 q = l.requirement(req, "tests-pass");
    if (kind != Result::None) {
      const Digest32 capability = l.b.accepted({.payload = testing::capability_data()});
      // The action belongs to the request's thread and needs a capability ref, which is accepted
      // first.
      const Digest32 action = l.b.accepted({.payload = testing::action_data(req), .refs = {testing::require(capability)}});
      model::ResultData result = testing::result_data(action);
      if (kind == Result::Rejected) {
        // A first Result without artifacts is accepted and closes the action. The second one,
        // changed so it differs, carries the artifact and must be rejected.
        l.b.accepted({.payload = result, .refs = {cause(action)}});
        result.output = "again";  // the action is closed by now
      }
      result.artifacts = std::vector{produced};
      // The acceptance check confirms that each kind builds the log it names before D3 is judged.
      EXPECT_EQ(l.b.add({.payload = result, .refs = {cause(action)}}).accepted(), kind == Result::Accepted);
    }
    // The candidate has no artifacts, so the only place the cited artifact can come from is the
    // Result.
    const Digest32 c = l.candidate(1, std::nullopt);
    const Digest32 e = l.evaluation(c, {q}, {.evidence = {produced}});
    const Digest32 sel = l.select({c}, {e});
    const receipt::Report r = testing::validate_log(l.b);
    // This overload looks up the delivery profile and D3 directly in the report.
    const ClauseResult d3 = testing::clause_of(r, kDelivery, "D3");
    if (kind == Result::Accepted) {
      EXPECT_EQ(d3.detail, s(sel) + ": 1 evaluation(s) bound to the chosen candidate, evidence on the record");
    } else {
      EXPECT_EQ(d3.detail, s(sel) + ": " + s(e) + " cites sha256-bytes:" + produced.digest + " which is not on the record");
    }
    EXPECT_EQ(d3.passed, kind == Result::Accepted);
  }
}

TEST(DeliveryV1, IndependenceAndDeciderBindings) {
  const Case cases[] = {
      {"the producer evaluated its own candidate",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         // The producer's own extended evaluation still covers the requirement and passes D3 and
         // D5; only D4 fails, naming it.
         const Digest32 own = l.evaluation(c, {q}, {.author = std::string(testing::kAgent)});
         const Digest32 sel = l.select({c}, {own});
         return std::vector<Expected>{
             {"D1", s(sel) + ": 1 required requirement(s) covered", true},
             {"D3", s(sel) + ": 1 evaluation(s) bound to the chosen candidate, evidence on the record", true},
             {"D4", s(sel) + ": producer \"agent\" authored evaluation(s) " + s(own), false},
             {"D5", s(sel) + ": weakest basis recomputed", true}};
       }},
      {"a v1 evaluation by the producer counts too",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         // builder's own evaluation helper is used because its default author is the producer,
         // unlike v1_evaluation.
         const Digest32 own = l.b.evaluation(c);  // by the agent, who produced the candidate
         // The extended evaluation makes the claim, and D4 still catches the producer's v1
         // evaluation used beside it.
         const Digest32 sel = l.select({c}, {l.evaluation(c, {q}), own});
         return std::vector<Expected>{{"D4", s(sel) + ": producer \"agent\" authored evaluation(s) " + s(own), false}};
       }},
      {"one evaluation declares its basis",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         const Digest32 sel = l.select(
             {c}, {l.evaluation(c, {q}), l.evaluation(c, {q}, {.basis = model::EvaluationBasis::Declared})});
         return std::vector<Expected>{{"D5", s(sel) + ": weakest basis declared", true}};
       }},
      {"missing hashes of the decider",
       [](DeliveryLog& l) {
         const Digest32 q = l.requirement(l.b.request(), "tests-pass");
         const Digest32 c = l.candidate(1);
         // Each evaluation lacks a different hash; D5 lists both in id order and then reports the
         // weakest basis.
         const Digest32 e1 = l.evaluation(c, {q}, {.procedure_hash = false});
         const Digest32 e2 = l.evaluation(c, {q}, {.input_hash = false});
         const Digest32 sel = l.select({c}, {e1, e2});
         const auto [first, second] = std::minmax(e1, e2);
         return std::vector<Expected>{
             {"D5",
              s(sel) + ": " + s(first) + " lacks procedure_hash or input_hash; " + s(second) +
                  " lacks procedure_hash or input_hash; weakest basis recomputed",
              false}};
       }},
  };
  expect_cases(cases);
}

TEST(DeliveryV1, CoreDependencyFailsIndependentlyOfTheClaims) {
  DeliveryLog l;
  // The rules are changed before any record is added, so the whole log is judged under them.
  l.b.rules().evidence_thresholds.clear();  // the core profile's B3 fails
  const Digest32 q = l.requirement(l.b.request(), "tests-pass");
  const Digest32 c = l.candidate(1);
  l.select({c}, {l.evaluation(c, {q})});
  const receipt::Report r = testing::validate_log(l.b);
  const ProfileResult p = testing::result_of(r, kDelivery);
  // Only D6 depends on the core profile, so every other clause is expected to pass.
  for (const ClauseResult& clause : p.clauses) {
    if (clause.id == "D6") {
      EXPECT_EQ(clause.detail, "quillmar-core-v1: NonConformant (not declared; evaluated as the fallback)");
      EXPECT_FALSE(clause.passed);
    } else {
      EXPECT_TRUE(clause.passed) << clause.id << ": " << clause.detail;
    }
  }
  // A single failing clause, here D6, is enough to make the profile NonConformant.
  EXPECT_EQ(p.status, ProfileStatus::NonConformant);
}

}  // namespace
}  // namespace quillmar::profiles
