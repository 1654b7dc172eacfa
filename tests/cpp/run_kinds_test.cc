// Responses, Results, Summaries, Approvals, Capabilities, Usage and Refusals.
#include <gtest/gtest.h>

#include <limits>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::RefusalTarget;

// A request with an open action of the agent, of `mode`.
struct Open {
  Digest32 request, capability, action;
};
// Builds one Request, then one Capability, then an action on that request, of `mode`, that has a
// require ref to the capability. The order matters: the action's require ref needs the
// capability's digest. The open action gives the Result, Refusal and Usage cases a target that has
// not yet been closed. The default `mode` gives an internal action.
Open open_action(LogBuilder& b, model::ExecMode mode = model::ExecMode::Internal) {
  Open o;
  o.request = b.request();
  o.capability = b.accepted({.payload = capability_data()});
  o.action = b.accepted({.payload = action_data(o.request, "deploy", mode), .refs = {require(o.capability)}});
  return o;
}

// Adds a Result for `action` and returns only its judgement. `schema` selects the result variant,
// such as an external receipt or an effect confirmation, and defaults to the plain result schema.
Judgement result(LogBuilder& b, const Digest32& action, std::string_view schema = "quillmar.result.v1",
                 std::vector<Ref> refs = {}) {
  // An empty `refs` means "use the usual ref", so callers that leave it out get one Cause ref to
  // the action. A test that needs no refs at all must call b.add directly.
  if (refs.empty()) refs = {cause(action)};
  return b.add({.payload = result_data(action), .refs = std::move(refs), .schema = std::string(schema)}).judgement;
}

TEST(ResponseKind, Judgements) {
  // Each case has a label, a builder that appends records to a fresh log and returns the judgement
  // of its last record, the expected outcome name, and an optional function that edits the rules.
  const JudgementCase cases[] = {
      {"the first turn", [](LogBuilder& b) { return b.add({.payload = response_data(b.request())}).judgement; },
       "Accept"},
      {"turn 1 with no earlier response",
       [](LogBuilder& b) { return b.add({.payload = response_data(b.request(), 1)}).judgement; }, "InvalidPayload"},
      {"turns 0 then 1",
       [](LogBuilder& b) {
         // Turn 0 has to exist before turn 1 can be accepted; the second case shows that turn 1
         // alone is rejected.
         const Digest32 req = b.request();
         b.accepted({.payload = response_data(req, 0)});
         return b.add({.payload = response_data(req, 1)}).judgement;
       },
       "Accept"},
      {"turn 0 twice",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // A repeated turn number is rejected, so turns for one request must go 0, 1, 2 and so on
         // with no gaps or repeats.
         b.accepted({.payload = response_data(req, 0)});
         return b.add({.payload = response_data(req, 0)}).judgement;
       },
       "InvalidPayload"},
      {"closing while an action is open",
       [](LogBuilder& b) {
         const Open o = open_action(b);
         // The third argument true marks a closing response. A closing response is rejected while
         // the request still has an action with no result.
         return b.add({.payload = response_data(o.request, 0, true)}).judgement;
       },
       "InvalidPayload"},
      {"closing after the action's result",
       [](LogBuilder& b) {
         const Open o = open_action(b);
         // Once the Result has Caused the action, the action no longer blocks closing, and the
         // same closing response is accepted.
         b.accepted({.payload = result_data(o.action), .refs = {cause(o.action)}});
         return b.add({.payload = response_data(o.request, 0, true)}).judgement;
       },
       "Accept"},
      {"closing while a plan is live",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         b.accepted({.payload = plan_data(req), .refs = {cause(req)}});
         // A live plan blocks closing just as an open action does.
         return b.add({.payload = response_data(req, 0, true)}).judgement;
       },
       "InvalidPayload"},
      {"to a closed request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // After a closing response the request is no longer active, so the next turn is reported
         // as RequestMissing rather than as a turn error.
         b.accepted({.payload = response_data(req, 0, true)});
         return b.add({.payload = response_data(req, 1)}).judgement;
       },
       "RequestMissing"},
      {"to a refused request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         // Refusing the request removes it, in the same way a closing response does.
         b.accepted({.payload = refusal_data(req, RefusalTarget::Request), .refs = {cause(req)}});
         return b.add({.payload = response_data(req)}).judgement;
       },
       "RequestMissing"},
      {"to a request not in the log",
       [](LogBuilder& b) { return b.add({.payload = response_data(filled(1))}).judgement; }, "RequestMissing"},
  };
  expect_judgements(cases);
}

// The turn counter saturates; a count at its maximum admits no further response.
TEST(ResponseKind, TurnCountAtItsLimit) {
  // The counter is seeded directly one below the maximum, so the test does not need billions of
  // appended responses.
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  LogBuilder b;
  const Digest32 req = b.request();
  DerivedState state = b.state();
  // response_turns holds the turn number that the next response must carry. Here the next response
  // must be turn kMax - 1.
  state.response_turns[req] = kMax - 1;
  const model::Record last = b.make({.payload = response_data(req, kMax - 1)});
  // The turn kMax - 1 matches the seeded count, so the response is accepted. Applying it raises
  // the count to kMax.
  EXPECT_EQ(outcome(judge(last, b.index(), b.rules(), state)), "Accept");
  ASSERT_TRUE(apply(state, last, std::nullopt, b.index()));
  EXPECT_EQ(state.response_turns.at(req), kMax);
  // With the count at kMax, a response claiming turn kMax is still rejected, because a saturated
  // counter admits no further turn.
  const model::Record beyond = b.make({.payload = response_data(req, kMax)});
  EXPECT_EQ(outcome(judge(beyond, b.index(), b.rules(), state)), "InvalidPayload");
  // The rejected record is applied anyway so the test can check the counter. It must stay at kMax
  // and not wrap to 0.
  ASSERT_TRUE(apply(state, beyond, std::nullopt, b.index()));
  EXPECT_EQ(state.response_turns.at(req), kMax);  // saturated
}

TEST(ResultKind, Judgements) {
  const JudgementCase cases[] = {
      {"the result of an open internal action",
       [](LogBuilder& b) { return result(b, open_action(b).action); }, "Accept"},
      {"a second result of the same action",
       [](LogBuilder& b) {
         const Open o = open_action(b);
         // The judgement of the first result is ignored; adding it is what closes the action for
         // the second result.
         result(b, o.action);
         return result(b, o.action);
       },
       "ActionClosed"},
      {"the result of a refused action",
       [](LogBuilder& b) {
         const Open o = open_action(b);
         // A Refusal of the action closes it just as a Result does, so a later result gets
         // ActionClosed.
         b.accepted({.payload = refusal_data(o.action, RefusalTarget::Action), .refs = {cause(o.action)}});
         return result(b, o.action);
       },
       "ActionClosed"},
      {"the result of an action not in the log",
       [](LogBuilder& b) { return b.add({.payload = result_data(filled(2))}).judgement; }, "ActionClosed"},
      {"invalid artifacts, found before the action",
       [](LogBuilder& b) {
         // The action filled(2) is not in the log, yet the expected outcome is ArtifactRefInvalid
         // and not ActionClosed. This shows the artifacts are checked before the action is looked
         // up.
         model::ResultData d = result_data(filled(2));
         d.artifacts = {{artifact("Bad")}};
         return b.add({.payload = d}).judgement;
       },
       "ArtifactRefInvalid"},
      {"an external action's result without an external receipt",
       [](LogBuilder& b) { return result(b, open_action(b, model::ExecMode::External).action); },
       "ExternalReceiptRequired"},
      {"an external receipt, unsigned",
       [](LogBuilder& b) {
         // The receipt schema is right, but b.sign_as has not been called, so the record has no
         // signature.
         return result(b, open_action(b, model::ExecMode::External).action, "quillmar.result.external_receipt.v1");
       },
       "SignatureMissing"},
      {"an external receipt signed by an unpinned executor",
       [](LogBuilder& b) {
         // The record is signed as kExecutor, but the returned key is never placed in author_keys,
         // so the signature fails verification.
         b.sign_as(kExecutor, 4);
         return result(b, open_action(b, model::ExecMode::External).action, "quillmar.result.external_receipt.v1");
       },
       "SignatureInvalid"},
      {"an external receipt signed by a pinned executor",
       [](LogBuilder& b) {
         // Storing the key that sign_as returns under kExecutor in author_keys pins it, and that
         // is what lets the receipt pass.
         b.rules().author_keys[std::string(kExecutor)] = {b.sign_as(kExecutor, 4)};
         return result(b, open_action(b, model::ExecMode::External).action, "quillmar.result.external_receipt.v1");
       },
       "Accept"},
      {"an external receipt for an internal action",
       [](LogBuilder& b) {
         b.rules().author_keys[std::string(kExecutor)] = {b.sign_as(kExecutor, 4)};
         // The executor is pinned, but the action is internal. A receipt schema is only accepted
         // for an action of ExecMode::External.
         return result(b, open_action(b).action, "quillmar.result.external_receipt.v1");
       },
       "InvalidPayload"},
      {"an effect confirmation",
       [](LogBuilder& b) { return result(b, open_action(b).action, "quillmar.result.effect_confirmation.v1"); },
       "Accept"},
      {"no Cause ref to its action",
       [](LogBuilder& b) {
         const Open o = open_action(b);
         // A Use ref in place of the Cause ref leaves the result without its required link to the
         // action.
         return result(b, o.action, "quillmar.result.v1", {use(o.action)});
       },
       "InvalidPayload"},
      {"a Cause ref to its request as well",
       [](LogBuilder& b) {
         const Open o = open_action(b);
         // An extra Cause to the request is rejected even though the Cause to the action is
         // present.
         return result(b, o.action, "quillmar.result.v1", {cause(o.action), cause(o.request)});
       },
       "InvalidPayload"},
  };
  expect_judgements(cases);
}

TEST(SummaryApprovalCapabilityKinds, Judgements) {
  const JudgementCase cases[] = {
      {"a summary that Uses what it summarises",
       [](LogBuilder& b) {
         // A summary must Use the record it names; the next case drops the ref and is rejected.
         const Digest32 c = b.root_candidate();
         return b.add({.payload = summary_data(c), .refs = {use(c)}}).judgement;
       },
       "Accept"},
      {"a summary that Uses nothing",
       [](LogBuilder& b) { return b.add({.payload = summary_data(b.root_candidate())}).judgement; }, "InvalidPayload"},
      {"a summary type the rules do not allow",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // The case's trailing function sets allowed_summary_types to Lesson only, so Pattern
         // fails.
         return b.add({.payload = summary_data(c, model::SummaryType::Pattern), .refs = {use(c)}}).judgement;
       },
       "InvalidPayload", [](VerifierRules& r) { r.allowed_summary_types = {model::SummaryType::Lesson}; }},
      {"an exact approval", [](LogBuilder& b) { return b.add({.payload = exact_approval_data(filled(1))}).judgement; },
       "Accept"},
      {"an exact approval for nobody",
       [](LogBuilder& b) {
         model::ApprovalData d = exact_approval_data(filled(1));
         // An exact approval with no actor_id is rejected, while a class approval with no actor is
         // accepted in a later case.
         d.actor_id.reset();
         return b.add({.payload = d}).judgement;
       },
       "InvalidPayload"},
      {"a class approval for anyone",
       [](LogBuilder& b) { return b.add({.payload = class_approval_data(std::nullopt)}).judgement; }, "Accept"},
      {"an approval of an action and of a class",
       [](LogBuilder& b) {
         model::ApprovalData d = exact_approval_data(filled(1));
         // An approval must name either one action or one class, never both.
         d.action_class = "deploy";
         return b.add({.payload = d}).judgement;
       },
       "InvalidPayload"},
      {"an approval of nothing",
       [](LogBuilder& b) {
         // Every optional field is left empty, so the approval names neither an action nor a
         // class.
         return b.add({.payload = model::ApprovalData{std::nullopt, std::nullopt, model::default_space_id(), std::nullopt, std::nullopt}})
             .judgement;
       },
       "InvalidPayload"},
      {"an approval by a Provider", [](LogBuilder& b) {
         // kAgent authors the approval; the expected AuthorRoleInvalid shows that this role may
         // not approve. The capability cases below give the same role check.
         return b.add({.payload = class_approval_data(), .author = std::string(kAgent)}).judgement;
       },
       "AuthorRoleInvalid"},
      {"a capability granted by a user",
       [](LogBuilder& b) { return b.add({.payload = capability_data(), .author = std::string(kUser)}).judgement; },
       "Accept"},
      {"a capability granted by a Provider",
       [](LogBuilder& b) { return b.add({.payload = capability_data(), .author = std::string(kAgent)}).judgement; },
       "AuthorRoleInvalid"},
  };
  expect_judgements(cases);
}

TEST(UsageKind, Judgements) {
  // A closed action: its Result consumes the capability.
  const auto ground = [](LogBuilder& b) {
    const Open o = open_action(b);
    const Digest32 r = b.accepted({.payload = result_data(o.action), .refs = {cause(o.action)}});
    return std::pair{o.capability, r};
  };
  const JudgementCase cases[] = {
      {"a result's use of a record",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         return b.add({.payload = usage_data(used, consuming), .refs = {use(used)}}).judgement;
       },
       "Accept"},
      {"an actor other than the author",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         // The usage names kOtherAgent as actor, but a different author writes it, and a mismatch
         // between the two is rejected.
         return b.add({.payload = usage_data(used, consuming, std::string(kOtherAgent)), .refs = {use(used)}}).judgement;
       },
       "InvalidPayload"},
      {"a used record not in the log",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         // The Use ref still points at the real capability, so only the payload's used record,
         // filled(3), is missing from the log.
         return b.add({.payload = usage_data(filled(3), consuming), .refs = {use(used)}}).judgement;
       },
       "InvalidPayload"},
      {"consumed by a Request",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         // A Request cannot consume; from the cases here, only accepted Results and Refusals can.
         return b.add({.payload = usage_data(used, b.request()), .refs = {use(used)}}).judgement;
       },
       "InvalidPayload"},
      {"consumed by a rejected Result",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         // b.add returns the new record's id even when the record is rejected. This gives a
         // consuming record that exists but was never accepted.
         const Digest32 rejected = b.add({.payload = result_data(filled(4))}).id;
         return b.add({.payload = usage_data(used, rejected), .refs = {use(used)}}).judgement;
       },
       "InvalidPayload"},
      {"consumed by a Refusal",
       [&](LogBuilder& b) {
         const Open o = open_action(b);
         const Digest32 refusal = b.accepted({.payload = refusal_data(o.action, RefusalTarget::Action), .refs = {cause(o.action)}});
         // A Refusal of the action also closes it, so the refusal can stand as the consuming
         // record.
         return b.add({.payload = usage_data(o.capability, refusal), .refs = {use(o.capability)}}).judgement;
       },
       "Accept"},
      {"no Use ref",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         return b.add({.payload = usage_data(used, consuming)}).judgement;
       },
       "InvalidPayload"},
      {"two Use refs",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         // A usage must carry exactly one Use ref, and it must point at the used record. This case
         // and the next each break one part of that rule.
         return b.add({.payload = usage_data(used, consuming), .refs = {use(used), use(consuming)}}).judgement;
       },
       "InvalidPayload"},
      {"a Use ref to another record",
       [&](LogBuilder& b) {
         const auto [used, consuming] = ground(b);
         return b.add({.payload = usage_data(used, consuming), .refs = {use(consuming)}}).judgement;
       },
       "InvalidPayload"},
  };
  expect_judgements(cases);
}

TEST(UsageKind, CountsEachOutcome) {
  LogBuilder b;
  const Open o = open_action(b);
  const Digest32 r = b.accepted({.payload = result_data(o.action), .refs = {cause(o.action)}});
  // Done twice and NoChange once, all against the same capability and result.
  for (const auto outcome : {model::UsageOutcome::Done, model::UsageOutcome::Done, model::UsageOutcome::NoChange}) {
    model::UsageData d = usage_data(o.capability, r);
    d.outcome = outcome;
    b.accepted({.payload = d, .refs = {use(o.capability)}});
  }
  // The three slots count per outcome. Two Done and one NoChange give {2, 0, 1}, so the middle
  // slot belongs to an outcome that was never applied.
  EXPECT_EQ(b.state().usage_counts.at(UsageKey{o.capability, "context"}), (UsageCounters{2, 0, 1}));
}

TEST(RefusalKind, Judgements) {
  // This helper always adds a Cause ref to the target. The last case uses b.add directly to leave
  // that ref out.
  const auto refuse = [](LogBuilder& b, const Digest32& target, RefusalTarget kind) {
    return b.add({.payload = refusal_data(target, kind), .refs = {cause(target)}}).judgement;
  };
  const JudgementCase cases[] = {
      {"an open action", [&](LogBuilder& b) { return refuse(b, open_action(b).action, RefusalTarget::Action); }, "Accept"},
      {"a closed action",
       [&](LogBuilder& b) {
         const Open o = open_action(b);
         result(b, o.action);
         return refuse(b, o.action, RefusalTarget::Action);
       },
       "ActionClosed"},
      {"a Request refused as an action",
       [&](LogBuilder& b) { return refuse(b, b.request(), RefusalTarget::Action); }, "InvalidPayload"},
      {"an active request", [&](LogBuilder& b) { return refuse(b, b.request(), RefusalTarget::Request); }, "Accept"},
      {"a request refused twice",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         // The first refusal removes the request from the active set, so the second gets
         // RequestMissing.
         refuse(b, req, RefusalTarget::Request);
         return refuse(b, req, RefusalTarget::Request);
       },
       "RequestMissing"},
      {"an action refused as a request",
       [&](LogBuilder& b) { return refuse(b, open_action(b).action, RefusalTarget::Request); }, "InvalidPayload"},
      {"a confirmed effect",
       [&](LogBuilder& b) {
         const Open o = open_action(b);
         // Only a result written with the effect confirmation schema can be refused as
         // VerifiedEffect; the next case's plain result is rejected.
         const Digest32 r = b.accepted({.payload = result_data(o.action), .refs = {cause(o.action)},
                                        .schema = "quillmar.result.effect_confirmation.v1"});
         return refuse(b, r, RefusalTarget::VerifiedEffect);
       },
       "Accept"},
      {"a plain result refused as a confirmed effect",
       [&](LogBuilder& b) {
         const Open o = open_action(b);
         const Digest32 r = b.accepted({.payload = result_data(o.action), .refs = {cause(o.action)}});
         return refuse(b, r, RefusalTarget::VerifiedEffect);
       },
       "InvalidPayload"},
      {"a target not in the log",
       [&](LogBuilder& b) { return b.add({.payload = refusal_data(filled(6), RefusalTarget::Request)}).judgement; },
       "RequestMissing"},
      {"no Cause ref to the target",
       [&](LogBuilder& b) {
         // The target exists, so only the missing Cause ref is at fault, and the outcome is
         // InvalidPayload.
         return b.add({.payload = refusal_data(b.request(), RefusalTarget::Request)}).judgement;
       },
       "InvalidPayload"},
  };
  expect_judgements(cases);
}

TEST(RefusalKind, RefusingARequestEndsItsPlan) {
  LogBuilder b;
  const Digest32 req = b.request();
  b.accepted({.payload = plan_data(req), .refs = {cause(req)}});
  // This confirms the plan is live first. Otherwise the checks below would pass without testing
  // anything.
  ASSERT_TRUE(b.state().active_plans.contains(req));
  b.accepted({.payload = refusal_data(req, RefusalTarget::Request), .refs = {cause(req)}});
  // A single Refusal of the request ends both the plan and the request itself.
  EXPECT_FALSE(b.state().active_plans.contains(req));
  EXPECT_FALSE(b.state().active_requests.contains(req));
}

}  // namespace
}  // namespace quillmar::verify
