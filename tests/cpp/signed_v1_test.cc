// The clauses of quillmar-core-signed-v1: signatures required on every evolution kind, pinned
// keys for every author of an accepted evolution record, attested evaluations behind selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "core/model/schema.h"
#include "core/profiles/join.h"
#include "core/profiles/profile_table.h"
#include "tests/cpp/profile_support.h"

namespace quillmar::profiles {
namespace {

using receipt::ClauseResult;
using receipt::ProfileResult;
using receipt::ProfileStatus;
using receipt::short_id;

using model::RecordKind;
using testing::clause_of;
using testing::LogBuilder;

// The profile id under which these tests look up clauses S1 to S3 with clause_of and result_of.
constexpr std::string_view kSigned = "quillmar-core-signed-v1";

// S1 passes only when all five evolution kinds are in signature_required_kinds. Its detail names
// all five on success, or only the missing ones on failure. For example, {Candidate, Evaluation,
// Selection} leaves out Retraction and Requirement, so the clause fails with "signature not
// required for Retraction, Requirement".
TEST(SignedV1, S1NamesTheEvolutionKindsWithoutRequiredSignatures) {
  using K = RecordKind;
  struct Case {
    std::set<RecordKind> required;
    std::string detail;
    bool passed;
  };
  const Case cases[] = {
      {{K::Candidate, K::Evaluation, K::Selection, K::Retraction, K::Requirement},
       "signatures required for Candidate, Evaluation, Selection, Retraction, Requirement", true},
      // Other kinds besides do not matter.
      {{K::Request, K::Candidate, K::Evaluation, K::Selection, K::Retraction, K::Requirement, K::Result},
       "signatures required for Candidate, Evaluation, Selection, Retraction, Requirement", true},
      {{}, "signature not required for Candidate, Evaluation, Selection, Retraction, Requirement", false},
      // Listed in clause order, not in the enumeration's.
      {{K::Candidate, K::Evaluation, K::Selection}, "signature not required for Retraction, Requirement", false},
      {{K::Requirement, K::Retraction, K::Evaluation, K::Selection}, "signature not required for Candidate", false},
      {{K::Candidate, K::Evaluation, K::Retraction, K::Requirement, K::Request}, "signature not required for Selection",
       false},
  };
  // Each case changes only the required-kinds set of the conformant rules, so the cases differ in
  // nothing else.
  for (const Case& c : cases) {
    verify::VerifierRules rules = testing::core_conformant_rules();
    rules.signature_required_kinds = c.required;
    // A builder with no records is enough here, because the expected details follow from the rules
    // alone.
    const receipt::Report r = testing::validate_log(LogBuilder(rules));
    const ClauseResult got = clause_of(r, kSigned, "S1");
    EXPECT_EQ(got.detail, c.detail);
    EXPECT_EQ(got.passed, c.passed) << c.detail;
  }
}

// Who authored accepted evolution records, and whether each is pinned in `author_keys`.
TEST(SignedV1, S2EveryAuthorOfAnAcceptedEvolutionRecordIsPinned) {
  // Pins the key from sign_as(actor, seed) as the actor's only key. Each case pins before it adds
  // records, and each actor gets its own seed.
  const auto pin = [](LogBuilder& b, std::string_view actor, uint8_t seed) {
    b.rules().author_keys[std::string(actor)] = {b.sign_as(actor, seed)};
  };
  struct Case {
    std::string what;
    std::function<void(LogBuilder&)> build;
    std::string detail;
    bool passed;
  };
  // The first case holds only a Request, which is not one of the five evolution kinds, so no
  // author is counted and the clause passes with an empty list.
  const Case cases[] = {
      {"no evolution records", [](LogBuilder& b) { b.request(); }, "0 pinned author(s) of evolution records: []", true},
      {"all pinned",
       [&](LogBuilder& b) {
         pin(b, testing::kAgent, 1);
         // The Requirement below has no explicit author, and the next case shows that it is then
         // "user". So both agent and user must be pinned, and the detail lists them sorted.
         pin(b, testing::kUser, 2);
         const Digest32 req = b.request();
         b.accepted({.payload = testing::requirement_data(), .refs = {testing::cause(req)}});
         b.chosen_candidate();
       },
       "2 pinned author(s) of evolution records: [agent, user]", true},
      {"a Requirement by an unpinned user",
       [&](LogBuilder& b) {
         pin(b, testing::kAgent, 1);
         const Digest32 req = b.request();
         b.accepted({.payload = testing::requirement_data(), .refs = {testing::cause(req)}});
         b.chosen_candidate();
       },
       R"(unpinned: "user" (Requirement))", false},
      {"kinds by text, authors by id",
       [&](LogBuilder& b) {
         // Only kOtherAgent is pinned. chosen_candidate and retract(s, kAgent) leave four kinds by
         // "agent", and one Candidate comes from "system". The detail sorts authors by id and
         // kinds by their text, so Retraction comes before Selection, unlike S1's clause order.
         // kOtherAgent's own Candidate does not appear.
         pin(b, testing::kOtherAgent, 3);
         const auto [c, e, s] = b.chosen_candidate();
         b.retract(s, testing::kAgent);
         b.accepted({.payload = testing::candidate_data(model::CandidateBasis::Root, std::nullopt, 9),
                     .author = std::string(testing::kSystem)});
         b.accepted({.payload = testing::candidate_data(model::CandidateBasis::Root, std::nullopt, 8),
                     .author = std::string(testing::kOtherAgent)});
       },
       R"(unpinned: "agent" (Candidate, Evaluation, Retraction, Selection), "system" (Candidate))", false},
      {"a rejected record does not count",
       [&](LogBuilder& b) {
         // The refused Selection by "system" must not add "system" to the list; only accepted
         // records count toward S2.
         pin(b, testing::kAgent, 1);
         b.chosen_candidate();
         // A Selection that considers nothing is refused.
         EXPECT_FALSE(b.add({.payload = testing::selection_data({}, std::nullopt), .author = std::string(testing::kSystem)})
                          .accepted());
       },
       "1 pinned author(s) of evolution records: [agent]", true},
      {"an actor id that needs escapes",
       [&](LogBuilder& b) {
         // The role is given so that the Candidate is accepted. The detail writes the id with its
         // quote and backslash escaped.
         b.rules().author_roles["a\"b\\c"] = model::AuthorRole::Provider;
         b.accepted({.payload = testing::candidate_data(), .author = "a\"b\\c"});
       },
       R"(unpinned: "a\"b\\c" (Candidate))", false},
  };
  for (const Case& c : cases) {
    LogBuilder b(testing::core_conformant_rules());
    c.build(b);
    const receipt::Report r = testing::validate_log(b);
    // Unpinned authors must not make the report Invalid, because S2 reports them as a clause
    // failure instead.
    ASSERT_NE(r.status, receipt::ReportStatus::Invalid) << c.what << "\n" << receipt::render_text(r);
    const ClauseResult got = clause_of(r, kSigned, "S2");
    EXPECT_EQ(got.detail, c.detail) << c.what;
    EXPECT_EQ(got.passed, c.passed) << c.what;
  }
}

// An attested evaluation: the extended shape under the attested schema, signed by a pinned author.
Digest32 attested_evaluation(LogBuilder& b, const Digest32& candidate) {
  // Uses the extended payload, a Use ref to the candidate, kOtherAgent as author and the attested
  // schema. Callers pin kOtherAgent first, as the S3 loop and the conformance test do.
  return b.accepted({.payload = testing::evaluation_v2_data(candidate),
                     .refs = {testing::use(candidate)},
                     .author = std::string(testing::kOtherAgent),
                     .schema = "quillmar.evaluation.attested.v1"});
}

// S3 counts each use by a selection but lists each unattested evaluation only once. For example,
// one plain evaluation used by two selections gives "1 of 2".
TEST(SignedV1, S3CountsUsesAndListsEachUnattestedEvaluationOnce) {
  struct Case {
    std::string what;
    // Builds the log; returns the evaluations the detail must list, in the order it lists them.
    std::function<std::vector<Digest32>(LogBuilder&)> build;
    // The build's returned ids, turned into short ids and joined, replace the "{}" before
    // comparison.
    std::string detail;  // "{}" stands for the listed short ids
    bool passed;
  };
  const Case cases[] = {
      {"no selections", [](LogBuilder& b) { b.root_candidate(); return std::vector<Digest32>{}; },
       "0 evaluation(s) used by selections, all attested", true},
      {"two attested uses",
       [](LogBuilder& b) {
         // The same attested evaluation used by two selections counts as two uses, and both are
         // attested.
         const Digest32 c = b.root_candidate();
         const Digest32 e = attested_evaluation(b, c);
         b.selection({c}, {c}, {e});
         b.selection({c}, {c}, {e});
         return std::vector<Digest32>{};
       },
       "2 evaluation(s) used by selections, all attested", true},
      {"one unattested evaluation used twice",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         const Digest32 e = b.evaluation(c);
         b.selection({c}, {c}, {e});
         b.selection({c}, {c}, {e});
         return std::vector<Digest32>{e};
       },
       "not attested: 1 of 2 used evaluation(s): [{}]", false},
      {"an extended evaluation under the unattested schema",
       [](LogBuilder& b) {
         // The v2 payload alone is not enough: without the attested schema it counts as
         // unattested, just like the plain v1 evaluation.
         const Digest32 c = b.root_candidate();
         const Digest32 attested = attested_evaluation(b, c);
         const Digest32 v2 = b.accepted({.payload = testing::evaluation_v2_data(c), .refs = {testing::use(c)}});
         const Digest32 v1 = b.evaluation(c);
         b.selection({c}, {c}, {attested, v2, v1});
         std::vector<Digest32> listed = {v2, v1};
         // The detail lists unattested evaluations in digest order, not in log order, so the
         // expected list is sorted the same way.
         std::sort(listed.begin(), listed.end());
         return listed;
       },
       "not attested: 2 of 3 used evaluation(s): [{}]", false},
      {"a selection of nothing is not looked at",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         const Digest32 e = b.evaluation(c);
         // The Selection considers c but chooses nothing. It is accepted, and S3 skips it, so its
         // Use of e is not counted.
         b.accepted({.payload = testing::selection_data({c}, std::nullopt), .refs = {testing::use(e)}});
         return std::vector<Digest32>{};
       },
       "0 evaluation(s) used by selections, all attested", true},
  };
  for (const Case& c : cases) {
    verify::VerifierRules rules = testing::core_conformant_rules();
    LogBuilder b(rules);
    // Seed 5 pins kOtherAgent before the build runs, so every evaluation that attested_evaluation
    // makes has a pinned author.
    b.rules().author_keys[std::string(testing::kOtherAgent)] = {b.sign_as(testing::kOtherAgent, 5)};
    const std::vector<Digest32> listed = c.build(b);
    std::vector<std::string> ids;
    for (const Digest32& id : listed) ids.push_back(short_id(id));
    std::string detail = c.detail;
    // Only the first "{}" is replaced; details without one are compared as written.
    if (auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, join(ids));
    const receipt::Report r = testing::validate_log(b);
    // An unattested evaluation still leaves the report Clean; the S3 failure shows only in the
    // profile's clause result.
    ASSERT_EQ(r.status, receipt::ReportStatus::Clean) << c.what << "\n" << receipt::render_text(r);
    const ClauseResult got = clause_of(r, kSigned, "S3");
    EXPECT_EQ(got.detail, detail) << c.what;
    EXPECT_EQ(got.passed, c.passed) << c.what;
  }
}

// This test meets all three clauses. All five kinds are required, and both authors are pinned. The
// root candidate and its selection are by "agent", the evaluation by kOtherAgent, and the one
// selection uses one attested evaluation.
TEST(SignedV1, ConformantWhenEveryClausePasses) {
  using K = RecordKind;
  verify::VerifierRules rules = testing::core_conformant_rules();
  rules.signature_required_kinds = {K::Candidate, K::Evaluation, K::Selection, K::Retraction, K::Requirement};
  LogBuilder b(rules);
  b.rules().author_keys[std::string(testing::kAgent)] = {b.sign_as(testing::kAgent, 1)};
  b.rules().author_keys[std::string(testing::kOtherAgent)] = {b.sign_as(testing::kOtherAgent, 2)};
  const Digest32 c = b.root_candidate();
  // The evaluation is made as an argument, so it enters the log before the Selection that uses it.
  b.selection({c}, {c}, {attested_evaluation(b, c)});
  const receipt::Report r = testing::validate_log(b);
  const ProfileResult p = testing::result_of(r, kSigned);
  EXPECT_EQ(p.status, ProfileStatus::Conformant) << receipt::render_text(r);
  // kOtherAgent's id is "agent2", and it sorts after "agent".
  EXPECT_EQ(clause_of(p, "S2").detail, "2 pinned author(s) of evolution records: [agent, agent2]");
  EXPECT_EQ(clause_of(p, "S3").detail, "1 evaluation(s) used by selections, all attested");
}

}  // namespace
}  // namespace quillmar::profiles
