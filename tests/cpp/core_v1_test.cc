// The clauses of quillmar-core-v1, each from receipts that differ from a conformant one in the one
// thing the clause looks at.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/profiles/profile_table.h"
#include "tests/cpp/profile_support.h"

namespace quillmar::profiles {
namespace {

using receipt::ClauseResult;
using receipt::ProfileResult;
using receipt::ProfileStatus;

using model::EvidenceClass;
using model::RecordKind;
using testing::clause_of;
using testing::LogBuilder;

// The profile id under which every clause lookup below is made.
constexpr std::string_view kCore = "quillmar-core-v1";

// One variation of the rules. change is applied to fresh conformant rules, the named clause is
// read, and its detail and pass state are compared with what is expected.
struct RulesCase {
  std::string what;
  std::function<void(verify::VerifierRules&)> change;
  std::string clause;
  std::string detail;
  bool passed;
};

// The rules clauses read only the rules, so an empty log under the changed rules shows each.
void expect_rules_cases(std::span<const RulesCase> cases) {
  // Each case starts from newly built conformant rules, so changes never accumulate from one case
  // to the next.
  for (const RulesCase& c : cases) {
    verify::VerifierRules rules = testing::core_conformant_rules();
    c.change(rules);
    const LogBuilder b(rules);
    const receipt::Report r = testing::validate_log(b);
    // An empty log must still validate Clean. Otherwise the clause results would reflect a broken
    // log rather than the rules.
    ASSERT_EQ(r.status, receipt::ReportStatus::Clean) << c.what;
    const ClauseResult got = clause_of(r, kCore, c.clause);
    EXPECT_EQ(got.detail, c.detail) << c.what;
    EXPECT_EQ(got.passed, c.passed) << c.what;
    // The whole profile is expected to turn on this one clause. That holds only if the other core
    // clauses pass under the conformant rules with an empty log.
    EXPECT_EQ(testing::result_of(r, kCore).status, c.passed ? ProfileStatus::Conformant : ProfileStatus::NonConformant)
        << c.what;
  }
}

// The conformant rules register 6 author roles. Replacing them with one still passes and clearing
// them fails, so B2 needs at least one.
TEST(CoreV1, B2CountsRegisteredAuthorRoles) {
  const RulesCase cases[] = {
      {"test actors", [](auto&) {}, "B2", "6 registered author role(s)", true},
      {"one", [](auto& r) { r.author_roles = {{"u", model::AuthorRole::User}}; }, "B2", "1 registered author role(s)", true},
      {"none", [](auto& r) { r.author_roles.clear(); }, "B2", "0 registered author role(s)", false},
  };
  expect_rules_cases(cases);
}

TEST(CoreV1, B3EachThresholdNoWeakerThanItsKindsBaseClass) {
  // set overrides one kind's threshold and drop removes it. Each returns a change usable in a
  // RulesCase.
  const auto set = [](RecordKind kind, EvidenceClass e) {
    return [=](verify::VerifierRules& r) { r.evidence_thresholds[kind] = e; };
  };
  const auto drop = [](RecordKind kind) { return [=](verify::VerifierRules& r) { r.evidence_thresholds.erase(kind); }; };
  // Together the cases fix the strength order Assumed < Inferred < Reported < Deterministic. A
  // threshold passes at or above its kind's base class and fails when it is below or missing.
  const RulesCase cases[] = {
      {"at the base classes", [](auto&) {}, "B3", "Candidate=Reported, Evaluation=Reported, Selection=Inferred", true},
      {"Selection Assumed", set(RecordKind::Selection, EvidenceClass::Assumed), "B3",
       "Candidate=Reported, Evaluation=Reported, Selection=Assumed (weaker than Inferred)", false},
      {"Selection Reported, stronger", set(RecordKind::Selection, EvidenceClass::Reported), "B3",
       "Candidate=Reported, Evaluation=Reported, Selection=Reported", true},
      {"Candidate Inferred", set(RecordKind::Candidate, EvidenceClass::Inferred), "B3",
       "Candidate=Inferred (weaker than Reported), Evaluation=Reported, Selection=Inferred", false},
      {"Evaluation Deterministic", set(RecordKind::Evaluation, EvidenceClass::Deterministic), "B3",
       "Candidate=Reported, Evaluation=Deterministic, Selection=Inferred", true},
      {"Evaluation missing", drop(RecordKind::Evaluation), "B3",
       "Candidate=Reported, Evaluation=missing, Selection=Inferred", false},
      {"none at all", [](auto& r) { r.evidence_thresholds.clear(); }, "B3",
       "Candidate=missing, Evaluation=missing, Selection=missing", false},
      // Thresholds of other kinds are not the clause's concern.
      {"another kind weak", set(RecordKind::Request, EvidenceClass::Assumed), "B3",
       "Candidate=Reported, Evaluation=Reported, Selection=Inferred", true},
  };
  expect_rules_cases(cases);
}

TEST(CoreV1, B4ContextWindowWithinBounds) {
  // The passing range is 1 to 100000 inclusive, and both neighbours of each end are tried. The
  // largest uint32_t is printed in full.
  const auto window = [](uint32_t v) { return [=](verify::VerifierRules& r) { r.max_context_records = v; }; };
  const RulesCase cases[] = {
      {"0", window(0), "B4", "max_context_records 0", false},
      {"1", window(1), "B4", "max_context_records 1", true},
      {"200", window(200), "B4", "max_context_records 200", true},
      {"100000", window(100000), "B4", "max_context_records 100000", true},
      {"100001", window(100001), "B4", "max_context_records 100001", false},
      {"largest", window(4294967295u), "B4", "max_context_records 4294967295", false},
  };
  expect_rules_cases(cases);
}

TEST(CoreV1, B5ReportsBothActorSetsInTextOrder) {
  // Both lists print sorted by byte value, so "Alice" comes before "bob". In the odd ids case, the
  // conformant admin list ("admin") is left alone, and the empty id sorts first, giving "[, x,
  // y]".
  const RulesCase cases[] = {
      {"none", [](auto& r) { r.admin_retraction_actors.clear(); }, "B5",
       "admin_retraction_actors [], reaffirmation_actors []", true},
      {"several", [](auto& r) {
         r.admin_retraction_actors = {"zed", "Alice", "bob"};
         r.reaffirmation_actors = {"b", "a"};
       },
       "B5", "admin_retraction_actors [Alice, bob, zed], reaffirmation_actors [a, b]", true},
      // Reported as they are: the actor ids are not quoted here.
      {"odd ids", [](auto& r) { r.reaffirmation_actors = {"x, y", ""}; }, "B5",
       "admin_retraction_actors [admin], reaffirmation_actors [, x, y]", true},
  };
  expect_rules_cases(cases);
}

TEST(CoreV1, B6CountsAcceptedCandidatesByBinding) {
  // B6 is expected to pass in every case. The cases check only how its detail counts candidates.
  struct Case {
    std::string what;
    std::function<void(LogBuilder&)> build;
    std::string detail;
  };
  const Case cases[] = {
      {"no candidates", [](LogBuilder&) {}, "candidates: 0 manifest-bound, 0 reported"},
      {"mixed",
       [](LogBuilder& b) {
         // root_candidate counts as reported and each manifest_candidate_data payload as
         // manifest-bound, giving 2 manifest-bound and 1 reported.
         b.root_candidate(1);
         b.accepted({.payload = testing::manifest_candidate_data(2)});
         b.accepted({.payload = testing::manifest_candidate_data(3)});
       },
       "candidates: 2 manifest-bound, 1 reported"},
      {"a rejected candidate is not counted",
       [](LogBuilder& b) {
         b.root_candidate(1);
         model::CandidateData bad = testing::manifest_candidate_data(2);
         // A refused candidate is not counted even though it is manifest-shaped. Only the root
         // candidate remains, as "1 reported".
         bad.source.git.tree = "ABC";  // not a git tree id
         EXPECT_FALSE(b.add({.payload = bad}).accepted());
       },
       "candidates: 0 manifest-bound, 1 reported"},
      {"a retracted candidate still counts",
       [](LogBuilder& b) {
         const Digest32 c = b.accepted({.payload = testing::manifest_candidate_data(2)});
         // The retracted candidate is still counted. The log is then tainted, which is why the
         // check below only rules out Invalid.
         b.retract(c, testing::kAgent);
       },
       "candidates: 1 manifest-bound, 0 reported"},
  };
  for (const Case& c : cases) {
    LogBuilder b(testing::core_conformant_rules());
    c.build(b);
    const receipt::Report r = testing::validate_log(b);
    ASSERT_NE(r.status, receipt::ReportStatus::Invalid) << c.what;
    const ClauseResult got = clause_of(r, kCore, "B6");
    EXPECT_EQ(got.detail, c.detail) << c.what;
    EXPECT_TRUE(got.passed) << c.what;
  }
}

TEST(CoreV1, B1PassesCleanAndTaintedFailsInvalid) {
  // Both logs hold the same chosen candidate, and retracting it in the second makes that log
  // Tainted.
  LogBuilder clean(testing::core_conformant_rules());
  clean.chosen_candidate();
  LogBuilder tainted(testing::core_conformant_rules());
  const auto chosen = tainted.chosen_candidate();
  tainted.retract(chosen[0], testing::kAgent);

  struct Case {
    std::string what;
    std::string bytes;
    std::string detail;
    bool passed;
  };
  // Each case is serialised and validated from bytes. The invalid case reuses the clean records
  // with their time chain broken.
  const Case cases[] = {
      {"clean", testing::receipt_bytes(clean.records(), clean.rules()), "status Clean", true},
      {"tainted", testing::receipt_bytes(tainted.records(), tainted.rules()), "status Tainted", true},
      {"invalid", testing::receipt_bytes(testing::broken_time_chain(clean.records()), clean.rules()), "status Invalid",
       false},
  };
  for (const Case& k : cases) {
    // Default limits are used and every profile id is requested, so core-v1 is evaluated for each
    // receipt.
    const receipt::Report r = validation::validate_receipt(k.bytes, {}, testing::all_profile_ids());
    const ClauseResult got = clause_of(r, kCore, "B1");
    // B1 passes for Clean and Tainted, fails only for Invalid, and names the status in its detail.
    EXPECT_EQ(got.detail, k.detail) << k.what;
    EXPECT_EQ(got.passed, k.passed) << k.what;
  }
}

}  // namespace
}  // namespace quillmar::profiles
