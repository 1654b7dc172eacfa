// Selections: what is considered, the evaluations used, the choice, the approval that covers it,
// the Require refs, and reaffirmation of an earlier Selection.
#include <gtest/gtest.h>

#include "core/verify/approval_digest.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::SelectionData;

// Two candidates, an evaluation of each.
struct Pair {
  // c1 and c2 are candidate ids; e1 and e2 are the evaluations of c1 and c2 in that order.
  Digest32 c1, c2, e1, e2;
};
// Adds root candidates labelled 1 and 2, then one evaluation of each, so most cases below start
// from a log where both candidates are evaluated.
Pair two_evaluated(LogBuilder& b) {
  Pair p;
  p.c1 = b.root_candidate(1);
  p.c2 = b.root_candidate(2);
  p.e1 = b.evaluation(p.c1);
  p.e2 = b.evaluation(p.c2);
  return p;
}

// Appends a Selection with the given refs and author, the agent by default, and returns only the
// verifier's judgement on it, whether or not the record was accepted.
Judgement select(LogBuilder& b, const SelectionData& d, std::vector<Ref> refs, std::string author = std::string(kAgent)) {
  return b.add({.payload = d, .refs = std::move(refs), .author = std::move(author)}).judgement;
}

// Makes n distinct ids by hashing the raw bytes of each index, so the ids are unique but none of
// them names a record in the log.
std::vector<Digest32> many_ids(size_t n) {
  std::vector<Digest32> ids(n);
  // Hashing sizeof i bytes of the index gives index 0 and index 1 different digests, so no two
  // generated ids collide.
  for (size_t i = 0; i < n; ++i) ids[i] = crypto::sha256(std::string_view(reinterpret_cast<const char*>(&i), sizeof i));
  return ids;
}

// Each case builds a log, adds one Selection and names the outcome its judgement must carry; an
// optional third element changes VerifierRules for that case alone.
TEST(SelectionKind, ConsideredEvaluationsAndChoice) {
  const JudgementCase cases[] = {
      {"chooses an evaluated candidate",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // Only the chosen c1 needs a used evaluation and a Require ref; c2 is merely considered
         // and needs neither.
         return select(b, selection_data({p.c1, p.c2}, std::vector{p.c1}), {use(p.e1), require(p.c1)});
       },
       "Accept"},
      {"considers nothing", [](LogBuilder& b) { return select(b, selection_data({}, std::nullopt), {}); },
       "SelectionInvalid"},
      {"considers 4097 candidates under the default bound",
       [](LogBuilder& b) { return select(b, selection_data(many_ids(4097), std::nullopt), {}); }, "SelectionInvalid"},
      {"considers more than max_considered",
       [](LogBuilder& b) {
         // With max_considered at 1, two considered candidates exceed it; the next case, at 2, is
         // accepted, so the bound counts as inclusive.
         const Pair p = two_evaluated(b);
         return select(b, selection_data({p.c1, p.c2}, std::nullopt), {});
       },
       "SelectionInvalid", [](VerifierRules& r) { r.max_considered = 1; }},
      {"considers exactly max_considered",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         return select(b, selection_data({p.c1, p.c2}, std::nullopt), {});
       },
       "Accept", [](VerifierRules& r) { r.max_considered = 2; }},
      {"considers a candidate twice",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // A repeated id in the considered list is refused even though every id in it exists.
         return select(b, selection_data({p.c1, p.c2, p.c1}, std::nullopt), {});
       },
       "SelectionInvalid"},
      {"considers an id not in the log",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // filled(9) has no record behind it, so resolution fails before any Selection rule is
         // reached.
         return select(b, selection_data({p.c1, filled(9)}, std::nullopt), {});
       },
       "PayloadRefUnresolved"},
      {"considers a rejected candidate",
       [](LogBuilder& b) {
         // This candidate's Cause points at filled(1), which is not in the log, so the candidate
         // itself is rejected; a rejected record then fails to resolve as a considered id, just as
         // a missing one does.
         const Digest32 rejected = b.add({.payload = candidate_data(), .refs = {cause(filled(1))}}).id;
         return select(b, selection_data({rejected}, std::nullopt), {});
       },
       "PayloadRefUnresolved"},
      {"considers an Evaluation",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // e1 exists but is an Evaluation, not a candidate, so it too fails to resolve as a
         // considered entry.
         return select(b, selection_data({p.e1}, std::nullopt), {});
       },
       "PayloadRefUnresolved"},
      {"uses an evaluation of a candidate it does not consider",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // e2 evaluates c2, which this Selection does not consider, so using it is refused even
         // though e1 alone would have sufficed.
         return select(b, selection_data({p.c1}, std::vector{p.c1}), {use(p.e1), use(p.e2), require(p.c1)});
       },
       "SelectionInvalid"},
      {"uses a retracted evaluation: it still counts",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // Retracting e1 before the Selection does not stop it from counting as the evaluation
         // used for c1.
         b.retract(p.e1, kAgent);
         return select(b, selection_data({p.c1}, std::vector{p.c1}), {use(p.e1), require(p.c1)});
       },
       "Accept"},
      {"uses things that are not evaluations: they are passed over",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         const Digest32 req = b.request();
         // A Use ref to something that is not an evaluation is ignored rather than refused; e1
         // still supplies the evaluation of c1.
         return select(b, selection_data({p.c1}, std::vector{p.c1}), {use(req), use(p.e1), require(p.c1)});
       },
       "Accept"},
      {"chooses none and needs no evaluation",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // Choosing none (nullopt) needs neither a Use nor a Require ref.
         return select(b, selection_data({p.c1}, std::nullopt), {});
       },
       "Accept"},
      {"chooses none but Requires a candidate",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // With nothing chosen, a Require ref to a candidate no longer matches the empty choice,
         // so the Selection is refused.
         return select(b, selection_data({p.c1}, std::nullopt), {require(p.c1)});
       },
       "SelectionInvalid"},
      {"chooses an empty list",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // An empty chosen list is distinct from choosing none (nullopt) and is refused.
         return select(b, selection_data({p.c1}, std::vector<Digest32>{}), {use(p.e1)});
       },
       "SelectionInvalid"},
      {"chooses a candidate twice",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // A repeated id in the chosen list is refused.
         return select(b, selection_data({p.c1}, std::vector{p.c1, p.c1}), {use(p.e1), require(p.c1)});
       },
       "SelectionInvalid"},
      {"chooses a candidate it does not consider",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // c2 exists and is Required, but it is not in the considered list, so choosing it is
         // refused.
         return select(b, selection_data({p.c1}, std::vector{p.c2}), {use(p.e1), require(p.c2)});
       },
       "SelectionInvalid"},
      {"chooses two",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // The chosen order need not follow the considered order, and a single used evaluation, of
         // c1, is enough here with both candidates chosen.
         return select(b, selection_data({p.c1, p.c2}, std::vector{p.c2, p.c1}),
                       {use(p.e1), require(p.c1), require(p.c2)});
       },
       "Accept"},
      {"chooses without using an evaluation",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // Same log as the next case; only selection_requires_evaluation differs, and with its
         // default the missing Use ref is refused.
         return select(b, selection_data({p.c1}, std::vector{p.c1}), {require(p.c1)});
       },
       "SelectionInvalid"},
      {"chooses without an evaluation where none is required",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         return select(b, selection_data({p.c1}, std::vector{p.c1}), {require(p.c1)});
       },
       "Accept", [](VerifierRules& r) { r.selection_requires_evaluation = false; }},
      {"chooses a reported candidate where manifests are required",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // A root candidate's binding is below Manifest, so raising min_binding refuses this
         // choice; the next case passes with a manifest-bound candidate.
         return select(b, selection_data({p.c1}, std::vector{p.c1}), {use(p.e1), require(p.c1)});
       },
       "SelectionInvalid", [](VerifierRules& r) { r.min_binding = model::BindingMode::Manifest; }},
      {"chooses a manifest-bound candidate where manifests are required",
       [](LogBuilder& b) {
         const Digest32 c = b.accepted({.payload = manifest_candidate_data()});
         const Digest32 e = b.evaluation(c);
         return select(b, selection_data({c}, std::vector{c}), {use(e), require(c)});
       },
       "Accept", [](VerifierRules& r) { r.min_binding = model::BindingMode::Manifest; }},
      {"chooses one candidate but Requires another",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         // The Require refs must name exactly the chosen candidates: a different candidate here,
         // and a proper subset in the next case, are both refused.
         return select(b, selection_data({p.c1, p.c2}, std::vector{p.c1}), {use(p.e1), require(p.c2)});
       },
       "SelectionInvalid"},
      {"chooses two but Requires one",
       [](LogBuilder& b) {
         const Pair p = two_evaluated(b);
         return select(b, selection_data({p.c1, p.c2}, std::vector{p.c1, p.c2}), {use(p.e1), require(p.c1)});
       },
       "SelectionInvalid"},
  };
  expect_judgements(cases);
}

// With approvals required: an exact Approval of the Selection's digest, for its author.
TEST(SelectionKind, Approval) {
  struct Setup {
    // c and e are the candidate and its evaluation; digest is what an exact Approval must name to
    // cover data authored by kAgent.
    Digest32 c, e;
    SelectionData data;
    Digest32 digest;
  };
  const auto setup = [](LogBuilder& b) {
    Setup s;
    s.c = b.root_candidate();
    s.e = b.evaluation(s.c);
    s.data = selection_data({s.c}, std::vector{s.c});
    // The digest is derived from the author, the second argument (nullopt here) and the Selection
    // payload; the dereference assumes it can be computed for this data.
    s.digest = *selection_approval_digest(kAgent, std::nullopt, s.data);
    return s;
  };
  const auto approve = [](LogBuilder& b, const Digest32& digest, std::string actor = std::string(kAgent),
                          std::optional<uint64_t> expiry = std::nullopt) {
    // Adds an exact Approval of digest for actor, with an optional expiry time, and returns the
    // new record's id.
    return b.accepted({.payload = exact_approval_data(digest, std::move(actor), expiry)});
  };
  // Passed as each case's rule change; without it, an approval is not needed at all, as the
  // SelectionInvalid case below shows.
  const auto requires_approval = [](VerifierRules& r) { r.selection_requires_approval = true; };
  const JudgementCase cases[] = {
      {"covered by an approval it Requires",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         const Digest32 a = approve(b, s.digest);
         // Coverage needs both a valid approval of this digest for this actor and a Require ref
         // from the Selection to it.
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "Accept", requires_approval},
      {"no approval", [&](LogBuilder& b) {
         const Setup s = setup(b);
         return select(b, s.data, {use(s.e), require(s.c)});
       },
       "ApprovalMissing", requires_approval},
      {"an approval of another digest",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         // filled(1) stands for any digest other than the Selection's, so the approval covers
         // something else.
         const Digest32 a = approve(b, filled(1));
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "ApprovalMissing", requires_approval},
      {"an approval it does not Require",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         // The approval exists and matches, but without a Require ref to it the Selection is still
         // uncovered.
         approve(b, s.digest);
         return select(b, s.data, {use(s.e), require(s.c)});
       },
       "ApprovalMissing", requires_approval},
      {"an approval for another actor",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         // The digest matches but the approval is for kOtherAgent while the Selection's author is
         // kAgent.
         const Digest32 a = approve(b, s.digest, std::string(kOtherAgent));
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "ApprovalMissing", requires_approval},
      {"an approval that lapses at the Selection's time",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         const uint64_t selection_time = b.records().size() + 3;  // after the approval and its Verdict
         // An expiry equal to the Selection's time already counts as lapsed; the next case, one
         // later, is accepted, so an approval holds only for times before its expiry.
         const Digest32 a = approve(b, s.digest, std::string(kAgent), selection_time);
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "ApprovalExpired", requires_approval},
      {"an approval that lapses just after the Selection's time",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         const uint64_t selection_time = b.records().size() + 3;
         const Digest32 a = approve(b, s.digest, std::string(kAgent), selection_time + 1);
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "Accept", requires_approval},
      {"an approval already used by an earlier Selection",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         const Digest32 a = approve(b, s.digest);
         // The first Selection consumes the approval: afterwards neither the valid approvals nor
         // the exact index hold it, so the identical second Selection finds no approval.
         EXPECT_EQ(outcome(select(b, s.data, {use(s.e), require(s.c), require(a)})), "Accept");
         EXPECT_FALSE(b.state().valid_approvals.contains(s.digest));
         EXPECT_FALSE(b.state().exact_approval_index.contains(a));
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "ApprovalMissing", requires_approval},
      {"an approval that was retracted",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         const Digest32 a = approve(b, s.digest);
         // Once the user retracts the approval, the Selection is refused as having none.
         b.retract(a, kUser);
         return select(b, s.data, {use(s.e), require(s.c)});
       },
       "ApprovalMissing", requires_approval},
      {"Requires an approval where none is needed",
       [&](LogBuilder& b) {
         const Setup s = setup(b);
         const Digest32 a = approve(b, s.digest);
         // With the default rules an approval is not needed, and Requiring one anyway is itself
         // refused.
         return select(b, s.data, {use(s.e), require(s.c), require(a)});
       },
       "SelectionInvalid"},
      {"chooses none, covered",
       [&](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         const SelectionData none = selection_data({c}, std::nullopt);
         // Choosing none still needs an approval when approvals are required; the digest is taken
         // over the payload with no choice.
         const Digest32 a = approve(b, *selection_approval_digest(kAgent, std::nullopt, none));
         return select(b, none, {require(a)});
       },
       "Accept", requires_approval},
  };
  expect_judgements(cases);
}

TEST(SelectionKind, Reaffirmation) {
  // Both fields of reaffirmation_actors matter: while it is empty, any admitted author may
  // reaffirm, and once it names actors, only those may.
  const auto reaffirm = [](LogBuilder& b, std::string objective, std::string author = std::string(kAgent)) {
    // chosen_candidate gives a candidate c, its evaluation e and a Selection s that chooses c; the
    // new Selection chooses c again and Replaces s.
    const auto [c, e, s] = b.chosen_candidate();
    // The objective is compared byte for byte with the earlier Selection's: "ship the fix" is
    // accepted, while a single letter in another case is refused.
    SelectionData d = selection_data({c}, std::vector{c}, std::move(objective));
    const auto added = b.add({.payload = d, .refs = {use(e), require(c), replace(s)}, .author = author});
    // Only an accepted reaffirmation must leave s marked as replaced; a refused one is not checked
    // for that.
    if (added.accepted()) {
      EXPECT_TRUE(b.state().replaced_records.contains(s));
    }
    return added.judgement;
  };
  const JudgementCase cases[] = {
      {"the same objective", [&](LogBuilder& b) { return reaffirm(b, "ship the fix"); }, "Accept"},
      {"an objective one character off", [&](LogBuilder& b) { return reaffirm(b, "ship the fiX"); },
       "ReaffirmationInvalid"},
      {"by another admitted author, no reaffirmation actors named",
       [&](LogBuilder& b) { return reaffirm(b, "ship the fix", std::string(kOtherAgent)); }, "Accept"},
      {"by an author not among the reaffirmation actors",
       [&](LogBuilder& b) { return reaffirm(b, "ship the fix", std::string(kOtherAgent)); }, "ReaffirmationInvalid",
       [](VerifierRules& r) { r.reaffirmation_actors = {std::string(kAgent)}; }},
      {"by a reaffirmation actor",
       [&](LogBuilder& b) { return reaffirm(b, "ship the fix"); }, "Accept",
       [](VerifierRules& r) { r.reaffirmation_actors = {std::string(kAgent)}; }},
      {"of a rejected Selection",
       [](LogBuilder& b) {
         const auto [c, e, s] = b.chosen_candidate();
         // This Selection Requires c while choosing none, which the first test shows is refused,
         // so it is rejected; replacing a rejected Selection fails as ReplacementInvalid.
         const Digest32 rejected = b.add({.payload = selection_data({c}, std::nullopt), .refs = {require(c)}}).id;
         return select(b, selection_data({c}, std::vector{c}), {use(e), require(c), replace(rejected)});
       },
       "ReplacementInvalid"},
  };
  expect_judgements(cases);
}

}  // namespace
}  // namespace quillmar::verify
