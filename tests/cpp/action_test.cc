// Actions: the request they serve, the capability of their author, and under an "Ask" capability
// the approval that covers them (exact, class for the actor, class for anyone).
#include <gtest/gtest.h>

#include "core/verify/approval_digest.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::CapabilityMode;

// A request and a capability of the agent in `mode`.
struct Ground {
  // The ids the builder returned for the request record and for the accepted capability record, in
  // that order.
  Digest32 request, capability;
  model::ActionData action;  // the agent's deploy for the request
  Digest32 digest;           // its action digest
};
// Appends two records, the request and then the agent's capability, and builds the action for that
// request without appending it; the dereference takes action_digest as succeeding for kAgent and
// this action.
Ground ground(LogBuilder& b, CapabilityMode mode, std::optional<uint64_t> expiry = std::nullopt) {
  Ground g;
  g.request = b.request();
  g.capability = b.accepted({.payload = capability_data(std::string(kAgent), mode, expiry)});
  g.action = action_data(g.request);
  g.digest = *action_digest(kAgent, g.action);
  return g;
}

// Appends the action with the given refs and hands back the judgement whatever its outcome, so a
// case can expect a refusal as well as an Accept.
Judgement act(LogBuilder& b, const model::ActionData& d, std::vector<Ref> refs) {
  return b.add({.payload = d, .refs = std::move(refs)}).judgement;
}

// The time the next subject gets.
uint64_t next_time(const LogBuilder& b) { return b.records().size() + 1; }

// Each case builds a log, ends with one action, and names the outcome that action's judgement must
// carry; expect_judgements checks them all.
TEST(ActionKind, RequestAndCapability) {
  const JudgementCase cases[] = {
      {"Auto capability it Requires",
       [](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Auto);
         // Under Auto no approval is needed; Requiring the capability is all it takes.
         return act(b, g.action, {require(g.capability)});
       },
       "Accept"},
      {"Auto capability it does not Require",
       [](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Auto);
         // The capability exists and covers the action, yet without a Require ref to it the action
         // has no authority to point at.
         return act(b, g.action, {});
       },
       "AuthorityRefMissing"},
      {"Deny capability, whatever its refs",
       [](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Deny);
         // Deny refuses even with the Require ref, so the mode is judged before the refs.
         return act(b, g.action, {require(g.capability)});
       },
       "CapabilityDenied"},
      {"no capability",
       [](LogBuilder& b) { return act(b, action_data(b.request()), {}); }, "CapabilityMissing"},
      {"a capability of another actor",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // Only the agent's own capability counts; one held by kOtherAgent leaves the agent with
         // none.
         const Digest32 cap = b.accepted({.payload = capability_data(std::string(kOtherAgent))});
         return act(b, action_data(req), {require(cap)});
       },
       "CapabilityMissing"},
      {"a capability of another class",
       [](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Auto);
         // The capability covers the default class, so an action of class "delete" finds no
         // capability for its class.
         return act(b, action_data(g.request, "delete"), {require(g.capability)});
       },
       "CapabilityMissing"},
      {"a capability lapsing at the action's time",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // Together with the next case this shows an expiry equal to the action's time already
         // counts as lapsed, while one tick later still admits it.
         const uint64_t action_time = next_time(b) + 2;
         const Digest32 cap = b.accepted({.payload = capability_data(std::string(kAgent), CapabilityMode::Auto, action_time)});
         return act(b, action_data(req), {require(cap)});
       },
       "CapabilityMissing"},
      {"a capability lapsing just after the action's time",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         const uint64_t action_time = next_time(b) + 2;
         const Digest32 cap = b.accepted({.payload = capability_data(std::string(kAgent), CapabilityMode::Auto, action_time + 1)});
         return act(b, action_data(req), {require(cap)});
       },
       "Accept"},
      {"a tainted capability",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 c = b.root_candidate();
         // The capability rests on candidate c through a Use ref; once c is retracted the
         // capability is tainted and no longer counts, so the action finds none.
         b.accepted({.payload = capability_data(), .refs = {use(c)}});
         b.retract(c, kAgent);
         return act(b, action_data(req), {});
       },
       "CapabilityMissing"},
      {"a request closed by a Response",
       [](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Auto);
         // Once a Response closes the request, an action on it no longer finds an open request,
         // though its capability is Required.
         b.accepted({.payload = response_data(g.request, 0, true)});
         return act(b, g.action, {require(g.capability)});
       },
       "RequestMissing"},
      {"a request not in the log",
       [](LogBuilder& b) { return act(b, action_data(filled(3)), {}); }, "RequestMissing"},
      {"a request of another thread",
       [](LogBuilder& b) {
         // The request is appended on another thread (filled(6)); the action, on the builder's
         // default thread, cannot see it.
         const Digest32 req = b.accepted({.payload = request_data(), .thread = filled(6)});
         return act(b, action_data(req), {});
       },
       "RequestMissing"},
      {"a scope other than the request's",
       [](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Auto);
         model::ActionData d = g.action;
         // A scope differing from the request's is a fault of the payload itself, judged as
         // InvalidPayload rather than as a missing request.
         d.scope = filled(2);
         return act(b, d, {require(g.capability)});
       },
       "InvalidPayload"},
  };
  expect_judgements(cases);
}

// Under Ask the action needs an approval as well as its capability, and must Require both; an
// exact approval matches the action's digest and actor, a class approval the action's class for
// one actor or for anyone.
TEST(ActionKind, ApprovalsUnderAsk) {
  const auto exact = [](LogBuilder& b, const Digest32& digest, std::string actor = std::string(kAgent),
                        std::optional<uint64_t> expiry = std::nullopt) {
    return b.accepted({.payload = exact_approval_data(digest, std::move(actor), expiry)});
  };
  const auto by_class = [](LogBuilder& b, std::optional<std::string> actor, std::optional<uint64_t> expiry = std::nullopt) {
    return b.accepted({.payload = class_approval_data(std::move(actor), expiry)});
  };
  const JudgementCase cases[] = {
      {"an exact approval, both Required",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = exact(b, g.digest);
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "Accept"},
      {"an exact approval it does not Require",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         exact(b, g.digest);
         // The approval exists and matches, but an Ask action must also Require it.
         return act(b, g.action, {require(g.capability)});
       },
       "AuthorityRefMissing"},
      {"the capability not Required",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = exact(b, g.digest);
         return act(b, g.action, {require(a)});
       },
       "AuthorityRefMissing"},
      {"no approval at all",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         return act(b, g.action, {require(g.capability)});
       },
       "ApprovalMissing"},
      {"an exact approval of another scope is passed over",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         model::ApprovalData d = exact_approval_data(g.digest);
         d.scope = filled(2);
         // Same digest and actor, but another scope: the approval does not match and is passed
         // over as if absent.
         const Digest32 a = b.accepted({.payload = d});
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "ApprovalMissing"},
      {"an exact approval for another actor is passed over",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = exact(b, g.digest, std::string(kOtherAgent));
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "ApprovalMissing"},
      {"a lapsed exact approval is passed over (not expired)",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         // A lapsed exact approval is reported as ApprovalMissing, whereas a lapsed class approval
         // below gives ApprovalExpired.
         const Digest32 a = exact(b, g.digest, std::string(kAgent), next_time(b) + 2);
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "ApprovalMissing"},
      {"an exact approval used by an earlier action",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = exact(b, g.digest);
         // The first action Requires the approval and consumes it, so its digest leaves
         // valid_approvals and the second action finds none.
         EXPECT_EQ(outcome(act(b, g.action, {require(g.capability), require(a)})), "Accept");
         EXPECT_FALSE(b.state().valid_approvals.contains(g.digest));
         return act(b, g.action, {require(g.capability)});
       },
       "ApprovalMissing"},
      {"a class approval for the actor",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = by_class(b, std::string(kAgent));
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "Accept"},
      {"a class approval for the actor, lapsed",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         // A class approval that has lapsed is still chosen, and its lapse is reported as
         // ApprovalExpired.
         const Digest32 a = by_class(b, std::string(kAgent), next_time(b) + 2);
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "ApprovalExpired"},
      {"a class approval for any actor",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = by_class(b, std::nullopt);
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "Accept"},
      {"a class approval for any actor, lapsed",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = by_class(b, std::nullopt, next_time(b) + 2);
         return act(b, g.action, {require(g.capability), require(a)});
       },
       "ApprovalExpired"},
      {"a class approval for any actor, retracted",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 a = by_class(b, std::nullopt);
         // Retracted by kUser, the class approval no longer admits anything.
         b.retract(a, kUser);
         return act(b, g.action, {require(g.capability)});
       },
       "ApprovalMissing"},
      {"a class approval for any actor, tainted, still in the table",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 c = b.root_candidate();
         // The class approval rests on candidate c; retracting c taints it, and a tainted approval
         // does not admit the action.
         b.accepted({.payload = class_approval_data(std::nullopt), .refs = {use(c)}});
         b.retract(c, kAgent);
         return act(b, g.action, {require(g.capability)});
       },
       "ApprovalMissing"},
      {"the actor's tainted class approval is passed over for anyone's",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         const Digest32 c = b.root_candidate();
         // The actor's own class approval is tainted and passed over, so the approval for anyone
         // is the one that admits.
         b.accepted({.payload = class_approval_data(std::string(kAgent)), .refs = {use(c)}});
         b.retract(c, kAgent);
         const Digest32 anyone = by_class(b, std::nullopt);
         return act(b, g.action, {require(g.capability), require(anyone)});
       },
       "Accept"},
      {"the actor's class approval comes before anyone's, even lapsed",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         // The actor's class approval, lapsing at time 1, takes precedence over the valid approval
         // for anyone, so the outcome is ApprovalExpired rather than Accept.
         by_class(b, std::string(kAgent), 1);
         const Digest32 anyone = by_class(b, std::nullopt);
         return act(b, g.action, {require(g.capability), require(anyone)});
       },
       "ApprovalExpired"},
      {"a class approval of another class",
       [&](LogBuilder& b) {
         const Ground g = ground(b, CapabilityMode::Ask);
         // A class approval for the agent but of class "delete" does not cover the default-class
         // action.
         b.accepted({.payload = class_approval_data(std::string(kAgent), std::nullopt, "delete")});
         return act(b, g.action, {require(g.capability)});
       },
       "ApprovalMissing"},
  };
  expect_judgements(cases);
}

// Two actions on one request are both tracked as open and counted against it; each closing record,
// a Result or a Refusal citing it as cause, lowers the count.
TEST(ActionKind, EffectsOnTheState) {
  LogBuilder b;
  const Ground g = ground(b, CapabilityMode::Auto);
  const Digest32 a1 = b.accepted({.payload = g.action, .refs = {require(g.capability)}});
  const Digest32 a2 = b.accepted({.payload = action_data(g.request), .refs = {require(g.capability)}});
  EXPECT_EQ(b.state().open_actions, (IdSet{a1, a2}));
  EXPECT_EQ(b.state().action_to_request.at(a1), g.request);
  EXPECT_EQ(b.state().request_open_action_count.at(g.request), 2u);
  b.accepted({.payload = result_data(a1), .refs = {cause(a1)}});
  EXPECT_EQ(b.state().request_open_action_count.at(g.request), 1u);
  b.accepted({.payload = refusal_data(a2, model::RefusalTarget::Action), .refs = {cause(a2)}});
  // When the count reaches zero the request's entry is removed, not left at 0.
  EXPECT_FALSE(b.state().request_open_action_count.contains(g.request));
  EXPECT_TRUE(b.state().open_actions.empty());
}

// An action uses up the exact approval of its digest whenever it Requires it, also when a class
// approval is what admitted it.
TEST(ActionKind, ConsumesTheExactApprovalItRequiresWhicheverAdmittedIt) {
  LogBuilder b;
  const Ground g = ground(b, CapabilityMode::Ask);
  // Its digest is the action's, but it names kOtherAgent, so it cannot admit the agent's action.
  const Digest32 exact = b.accepted({.payload = exact_approval_data(g.digest, std::string(kOtherAgent))});  // passed over
  const Digest32 by_class = b.accepted({.payload = class_approval_data(std::string(kAgent))});
  ASSERT_TRUE(b.state().valid_approvals.contains(g.digest));
  // The class approval for the agent admits the action; because the action also Requires the exact
  // approval, that one is consumed too.
  EXPECT_EQ(outcome(act(b, g.action, {require(g.capability), require(exact), require(by_class)})), "Accept");
  EXPECT_FALSE(b.state().valid_approvals.contains(g.digest));
  EXPECT_FALSE(b.state().exact_approval_index.contains(exact));
  // Only the exact approval is used up; the class approval stays for later actions.
  EXPECT_TRUE(b.state().class_approvals.size() == 1);
  // Replaying the built log from the start reaches no failure, so the consumption is reproduced by
  // replay.
  EXPECT_FALSE(b.replay().failed);
}

}  // namespace
}  // namespace quillmar::verify
