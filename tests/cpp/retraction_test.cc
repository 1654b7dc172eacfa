// Retractions: who may retract what, the taint that spreads from a retracted record through Use
// and Require refs however long the chain, and the live entries a retraction releases.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;

// Adds a Retraction of `target` and returns its judgement. The refs are passed in whole, so a case
// can leave out the Cause ref or add other refs.
Judgement retraction(LogBuilder& b, const Digest32& target, std::string author, std::vector<Ref> refs) {
  return b.add({.payload = retraction_data(target), .refs = std::move(refs), .author = std::move(author)}).judgement;
}

TEST(RetractionKind, Judgements) {
  const JudgementCase cases[] = {
      {"its author retracts a Candidate",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // root_candidate is written by kAgent, so here the author retracts its own record.
         return retraction(b, c, std::string(kAgent), {cause(c)});
       },
       "Accept"},
      {"a Provider retracts a User's Candidate",
       [](LogBuilder& b) {
         const Digest32 c = b.accepted({.payload = candidate_data(), .author = std::string(kUser)});
         // A Provider may retract its own Candidate but not one a User wrote. The admin case below
         // may retract anyone's.
         return retraction(b, c, std::string(kAgent), {cause(c)});
       },
       "AuthorRoleInvalid"},
      {"an admin retracts someone else's Candidate",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return retraction(b, c, std::string(kAdmin), {cause(c)});
       },
       "Accept"},
      {"an Executor may not retract at all",
       [](LogBuilder& b) {
         const Digest32 c = b.accepted({.payload = candidate_data(), .author = std::string(kExecutor)});
         // An Executor is refused even when the Candidate is its own.
         return retraction(b, c, std::string(kExecutor), {cause(c)});
       },
       "AuthorRoleInvalid"},
      {"a Verdict",
       [](LogBuilder& b) {
         b.request();
         // After request() on a new builder, records()[1] is taken as the Verdict that follows the
         // request.
         const Digest32 verdict = b.records()[1].id;
         return retraction(b, verdict, "verifier", {cause(verdict)});
       },
       "AuthorRoleInvalid"},  // the verifier holds no role in the rules: refused before the kind checks
      {"a Verdict, by an admin",
       [](LogBuilder& b) {
         b.request();
         const Digest32 verdict = b.records()[1].id;
         // An admin passes the role check, so the kind check runs, and a Verdict is not a kind
         // that can be retracted.
         return retraction(b, verdict, std::string(kAdmin), {cause(verdict)});
       },
       "InvalidPayload"},
      {"a Retraction",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         const Digest32 r = b.retract(c, kAgent);
         // A Retraction cannot be a target, and neither can a rejected record in the next case.
         return retraction(b, r, std::string(kAgent), {cause(r)});
       },
       "InvalidPayload"},
      {"a rejected record",
       [](LogBuilder& b) {
         const Digest32 rejected = b.add({.payload = candidate_data(), .refs = {cause(filled(1))}}).id;
         return retraction(b, rejected, std::string(kAgent), {cause(rejected)});
       },
       "InvalidPayload"},
      {"a Cause ref to another record than the target",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         // The one Cause ref must name the target itself.
         return retraction(b, c1, std::string(kAgent), {cause(c2)});
       },
       "InvalidPayload"},
      {"no Cause ref",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return retraction(b, c, std::string(kAgent), {use(c)});
       },
       "InvalidPayload"},
      {"two Cause refs",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         return retraction(b, c1, std::string(kAgent), {cause(c1), cause(c2)});
       },
       "InvalidPayload"},
      {"a target not in the log", [](LogBuilder& b) { return retraction(b, filled(2), std::string(kAgent), {cause(filled(2))}); },
       "RefUnresolved"},
      {"a record already retracted",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         b.retract(c, kAgent);
         // A second retraction of the same record is accepted. Its effects are checked in
         // ASecondRetractionChangesNothingFurther.
         return retraction(b, c, std::string(kAdmin), {cause(c)});
       },
       "Accept"},
  };
  expect_judgements(cases);
}

TEST(Retraction, TaintsWhatRestsOnTheTargetButNotTheTarget) {
  LogBuilder b;
  // chosen_candidate returns a candidate c together with two records, e and s, that rest on it.
  // Taint reaches e and s through their refs, while c itself is only retracted.
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 unrelated = b.root_candidate(9);
  b.retract(c, kAgent);
  EXPECT_EQ(b.state().retracted_records, (IdSet{c}));
  EXPECT_EQ(b.state().tainted_records, (IdSet{e, s}));
  // Accepted after the retraction, a record that Uses the candidate is tainted at once, Assumed.
  const Digest32 late = b.evaluation(c);
  EXPECT_TRUE(b.state().tainted_records.contains(late));
  EXPECT_EQ(b.records()[b.records().size() - 2].evidence, model::EvidenceClass::Assumed);
  // Retraction does not remove c: it stays accepted and is recorded in retracted_records.
  EXPECT_TRUE(b.state().accepted(c));
  EXPECT_FALSE(b.state().tainted_records.contains(unrelated));
  // Replaying the whole log from scratch must give the same retracted and tainted sets as the
  // state built one record at a time.
  const ReplayOutcome o = b.replay();
  ASSERT_FALSE(o.failed);
  EXPECT_EQ(o.retracted, (IdSet{c}));
  EXPECT_EQ(o.tainted, (IdSet{e, s, late}));
}

// A chain of `n` candidates, each Using (or Requiring) the one before; retracting the first
// taints all the others, and so do records added to the chain's end afterwards.
TEST(Retraction, TaintThroughLongChains) {
  // Four runs in all: Use or Require links, each with the retraction before or after the chain is
  // built.
  for (const RefType link : {RefType::Use, RefType::Require}) {
    for (const bool retract_first : {true, false}) {
      SCOPED_TRACE(std::string(model::name(link)) + (retract_first ? ", retracted before" : ", retracted after"));
      LogBuilder b;
      std::vector<Digest32> chain{b.root_candidate(0)};
      // Only Use links are tried with the retraction first. With Require links, both runs retract
      // after the chain is built.
      if (retract_first && link == RefType::Use) b.retract(chain.front(), kAgent);
      // Builds 300 candidates, with i making each one's payload distinct. Taint must reach every
      // depth of the chain.
      for (uint64_t i = 1; i < 300; ++i) {
        chain.push_back(b.accepted({.payload = candidate_data(model::CandidateBasis::Root, std::nullopt, i),
                                    .refs = {{link, chain.back()}}}));
      }
      if (!retract_first || link == RefType::Require) b.retract(chain.front(), kAgent);
      // Every record but the first. The retracted record itself is not tainted.
      const IdSet expected(chain.begin() + 1, chain.end());
      EXPECT_EQ(b.state().tainted_records, expected);
      // A Require of a tainted record is refused; a Use is accepted and tainted.
      const auto required = b.add({.payload = candidate_data(), .refs = {require(chain.back())}});
      EXPECT_EQ(outcome(required.judgement), "RefUnresolved");
      const Digest32 used = b.accepted({.payload = candidate_data(), .refs = {use(chain.back())}});
      EXPECT_TRUE(b.state().tainted_records.contains(used));
      const ReplayOutcome o = b.replay();
      ASSERT_FALSE(o.failed);
      // chain.size() is 300: 299 chained records plus `used`. The refused `required` adds none.
      EXPECT_EQ(o.tainted.size(), chain.size());
    }
  }
}

// A diamond (two paths to one record) and a wide fan: every record tainted once, none missed.
TEST(Retraction, TaintReachesEveryPathOnce) {
  LogBuilder b;
  const Digest32 root = b.root_candidate(0);
  const Digest32 left = b.accepted({.payload = candidate_data(model::CandidateBasis::Root, std::nullopt, 1), .refs = {use(root)}});
  const Digest32 right = b.accepted({.payload = candidate_data(model::CandidateBasis::Root, std::nullopt, 2), .refs = {use(root)}});
  // left and right both Use root, and join Uses both of them, so join can be reached by two paths.
  const Digest32 join = b.accepted({.payload = candidate_data(model::CandidateBasis::Root, std::nullopt, 3),
                                    .refs = {use(left), use(right)}});
  std::vector<Digest32> fan;
  for (uint64_t i = 0; i < 50; ++i) {
    fan.push_back(b.accepted({.payload = candidate_data(model::CandidateBasis::Root, std::nullopt, 10 + i), .refs = {use(join)}}));
  }
  b.retract(root, kAgent);
  IdSet expected{left, right, join};
  expected.insert(fan.begin(), fan.end());
  // join appears once in the set: 3 + 50 = 53 records.
  EXPECT_EQ(b.state().tainted_records, expected);
  // epistemic_dependents holds only direct users. root's are left and right, not join or the fan.
  EXPECT_EQ(b.state().epistemic_dependents.at(root), (IdSet{left, right}));
}

TEST(Retraction, ReleasesTheLiveEntriesTheTargetHeld) {
  LogBuilder b;
  const Digest32 req = b.request();
  const Digest32 requirement = b.accepted({.payload = requirement_data("k"), .refs = {cause(req)}});
  const Digest32 cap = b.accepted({.payload = capability_data()});
  const Digest32 exact = b.accepted({.payload = exact_approval_data(filled(5))});
  const Digest32 by_class = b.accepted({.payload = class_approval_data()});
  // Each kind is retracted by a role these tests allow to do so.
  b.retract(requirement, kUser);
  b.retract(cap, kSystem);
  b.retract(exact, kUser);
  b.retract(by_class, kUser);
  const DerivedState& s = b.state();
  // "k" was the request's only key, so the request's entry is removed rather than left empty.
  EXPECT_FALSE(s.requirement_keys.contains(req));  // no key left: the entry goes
  EXPECT_TRUE(s.active_capabilities.empty());
  EXPECT_TRUE(s.valid_approvals.empty());
  EXPECT_TRUE(s.class_approvals.empty());
  // The indexes keep their entries and the targets stay accepted.
  EXPECT_TRUE(s.requirement_index.contains(requirement));
  EXPECT_TRUE(s.capability_index.contains(cap));
  EXPECT_TRUE(s.exact_approval_index.contains(exact));
  EXPECT_TRUE(s.class_approval_index.contains(by_class));
  EXPECT_TRUE(s.accepted(cap));
  // Later records that needed them fail as if they were absent.
  EXPECT_EQ(outcome(b.add({.payload = action_data(req), .refs = {require(cap)}}).judgement), "RefUnresolved");
  EXPECT_EQ(outcome(b.add({.payload = action_data(req)}).judgement), "CapabilityMissing");
  EXPECT_FALSE(b.replay().failed);
}

TEST(Retraction, OfASupersededCapabilityKeepsTheNewerOneLive) {
  LogBuilder b;
  const Digest32 old_cap = b.accepted({.payload = capability_data()});
  // The second capability is for the same agent but in Ask mode and replaces the older one.
  const Digest32 new_cap = b.accepted({.payload = capability_data(std::string(kAgent), model::CapabilityMode::Ask)});
  b.retract(old_cap, kSystem);
  ASSERT_EQ(b.state().active_capabilities.size(), 1u);
  // Each value in active_capabilities is a capability's id. After the older one is retracted, the
  // single entry still names new_cap.
  EXPECT_EQ(b.state().active_capabilities.begin()->second, new_cap);
}

// Retracting a retracted Requirement again changes nothing: the key another Requirement took
// after the first retraction stays in force.
TEST(Retraction, ASecondRetractionChangesNothingFurther) {
  LogBuilder b;
  const Digest32 req = b.request();
  const Digest32 first = b.accepted({.payload = requirement_data("k"), .refs = {cause(req)}});
  b.retract(first, kUser);
  const Digest32 second = b.accepted({.payload = requirement_data("k"), .refs = {cause(req)}});
  // Copies the state before the second retraction so it can be compared afterwards.
  const DerivedState before = b.state();
  const auto again = b.add({.payload = retraction_data(first), .refs = {cause(first)}, .author = std::string(kAdmin)});
  EXPECT_EQ(outcome(again.judgement), "Accept");
  EXPECT_EQ(b.state().requirement_keys, before.requirement_keys);
  EXPECT_EQ(b.state().requirement_keys.at(req), (std::set<std::string>{"k"}));
  EXPECT_EQ(outcome(b.add({.payload = requirement_data("k"), .refs = {cause(req)}}).judgement), "RequirementInvalid");
  // second names only req, by its Cause ref, so nothing ties it to first and it is not tainted.
  EXPECT_FALSE(b.state().tainted_records.contains(second));
  EXPECT_FALSE(b.replay().failed);
}

TEST(Retraction, TheRetractionItselfCanBeTainted) {
  LogBuilder b;
  const Digest32 c1 = b.root_candidate(1);
  const Digest32 c2 = b.root_candidate(2);
  b.retract(c1, kAgent);
  // A retraction that Uses a retracted record is tainted like any record.
  const auto r = b.add({.payload = retraction_data(c2), .refs = {cause(c2), use(c1)}});
  EXPECT_EQ(outcome(r.judgement), "Accept");
  EXPECT_TRUE(b.state().tainted_records.contains(r.id));
  EXPECT_TRUE(b.state().retracted_records.contains(c2));
}

}  // namespace
}  // namespace quillmar::verify
