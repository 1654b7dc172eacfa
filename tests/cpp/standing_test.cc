// The standing section: unsound selections, restorations by live reaffirmations (also through
// chains of them), and compromised candidates.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::CandidateBasis;

Standing standing_of(const LogBuilder& b) {
  const ReplayOutcome o = b.replay();
  EXPECT_FALSE(o.failed);
  return o.standing;
}

// A Selection reaffirming `replaced`: it chooses `candidate` (evaluated afresh).
Digest32 reaffirm(LogBuilder& b, const Digest32& replaced, const Digest32& candidate,
                  const std::vector<Digest32>& considered) {
  const Digest32 e = b.evaluation(candidate);
  return b.selection(considered, {candidate}, {e}, replaced);
}

TEST(Standing, EmptyWithoutRetractions) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  b.continuation(s, c);
  EXPECT_EQ(standing_of(b), Standing{});
}

TEST(Standing, RetractedCandidateAndItsDescendantsAreCompromised) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 cont = b.continuation(s, c);
  const Digest32 derived = b.accepted({.payload = candidate_data(CandidateBasis::Derivation, std::nullopt, 5), .refs = {cause(c)}});
  const Digest32 other = b.root_candidate(7);
  b.retract(c, kAgent);
  const Standing st = standing_of(b);
  EXPECT_EQ(st.compromised, (IdSet{c, cont, derived}));
  EXPECT_FALSE(st.compromised.contains(other));
  EXPECT_EQ(st.unsound, (IdSet{s}));  // it Requires the retracted candidate
  EXPECT_TRUE(st.restorations.empty());
}

TEST(Standing, TaintedSelectionCompromisesWhatContinuesFromIt) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 cont = b.continuation(s, c, 2);
  const Digest32 e2 = b.evaluation(cont);
  const Digest32 s2 = b.selection({cont}, {cont}, {e2});
  const Digest32 cont2 = b.continuation(s2, cont, 3);
  const Digest32 derived = b.accepted({.payload = candidate_data(CandidateBasis::Derivation, std::nullopt, 4), .refs = {cause(cont)}});
  b.retract(e, kAgent);  // taints s only
  const Standing st = standing_of(b);
  EXPECT_EQ(st.unsound, (IdSet{s}));
  EXPECT_EQ(st.compromised, (IdSet{cont, cont2, derived}));
  EXPECT_FALSE(st.compromised.contains(c));
}

TEST(Standing, RetractedSelectionIsUnsound) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 cont = b.continuation(s, c);
  b.retract(s, kAgent);
  const Standing st = standing_of(b);
  EXPECT_EQ(st.unsound, (IdSet{s}));
  EXPECT_EQ(st.compromised, (IdSet{cont}));
}

TEST(Standing, LiveReaffirmationRestoresTheSameChoice) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 cont = b.continuation(s, c);
  b.retract(e, kAgent);
  const Digest32 s2 = reaffirm(b, s, c, {c});
  const Standing st = standing_of(b);
  EXPECT_EQ(st.unsound, (IdSet{s}));
  EXPECT_EQ(st.restorations, (IdMap<IdSet>{{s, {s2}}}));
  EXPECT_TRUE(st.compromised.empty());
  EXPECT_FALSE(b.state().tainted_records.contains(cont));
}

TEST(Standing, ReaffirmationChoosingAnotherCandidateRestoresButLeavesTheContinuationCompromised) {
  LogBuilder b;
  const Digest32 c1 = b.root_candidate(1);
  const Digest32 c2 = b.root_candidate(2);
  const Digest32 e1 = b.evaluation(c1);
  const Digest32 s = b.selection({c1, c2}, {c1}, {e1});
  const Digest32 cont = b.continuation(s, c1);
  b.retract(e1, kAgent);
  const Digest32 s2 = reaffirm(b, s, c2, {c1, c2});
  const Standing st = standing_of(b);
  EXPECT_EQ(st.restorations, (IdMap<IdSet>{{s, {s2}}}));
  EXPECT_EQ(st.compromised, (IdSet{cont}));
}

// S3 replaces S2 replaces S1; S1 and S2 unsound, S3 live: both map to S3.
TEST(Standing, RestorationThroughAChain) {
  LogBuilder b;
  const auto [c, e1, s1] = b.chosen_candidate();
  const Digest32 e2 = b.evaluation(c);
  const Digest32 s2 = b.selection({c}, {c}, {e2}, s1);
  b.retract(e1, kAgent);
  b.retract(e2, kAgent);
  const Digest32 s3 = reaffirm(b, s2, c, {c});
  const Standing st = standing_of(b);
  EXPECT_EQ(st.unsound, (IdSet{s1, s2}));
  EXPECT_EQ(st.restorations, (IdMap<IdSet>{{s1, {s3}}, {s2, {s3}}}));
}

// A long chain of live reaffirmations of one unsound Selection, and a branch beside it: every live
// Selection below the unsound one restores it, and the continuation anchored on it is sound.
TEST(Standing, LongChainsOfReaffirmations) {
  LogBuilder b;
  const auto [c, e, s0] = b.chosen_candidate();
  const Digest32 cont = b.continuation(s0, c);
  b.retract(e, kAgent);
  IdSet live;
  Digest32 last = s0;
  for (int i = 0; i < 60; ++i) {
    last = reaffirm(b, last, c, {c});
    live.insert(last);
  }
  const Digest32 branch = reaffirm(b, s0, c, {c});
  live.insert(branch);
  // A dead end: a reaffirmation that is itself retracted restores nothing but still passes the chain on.
  const Digest32 dead = reaffirm(b, branch, c, {c});
  b.retract(dead, kAgent);
  const Digest32 after_dead = reaffirm(b, dead, c, {c});
  live.insert(after_dead);
  const Standing st = standing_of(b);
  EXPECT_EQ(st.unsound, (IdSet{s0, dead}));
  EXPECT_EQ(st.restorations.at(s0), live);
  EXPECT_EQ(st.restorations.at(dead), (IdSet{after_dead}));
  EXPECT_FALSE(st.compromised.contains(cont));
  EXPECT_TRUE(st.compromised.empty());
}

TEST(Standing, RestorationDoesNotReachAContinuationOfARetractedParent) {
  LogBuilder b;
  const auto [c, e, s] = b.chosen_candidate();
  const Digest32 cont = b.continuation(s, c);
  b.retract(c, kAgent);  // taints s (it Requires c)
  const Standing st = standing_of(b);
  EXPECT_EQ(st.compromised, (IdSet{c, cont}));
}

}  // namespace
}  // namespace quillmar::verify
