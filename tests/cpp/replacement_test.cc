// Replacement: which kinds may replace, and each kind's compatibility rule, judged before the
// replacing payload's canonical form is.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;

// Accepts `first`, then judges `second` replacing it.
Judgement replaced_by(LogBuilder& b, const model::Payload& first, const model::Payload& second,
                      std::vector<Ref> extra_refs = {}) {
  // extra_refs go on both records, so kinds that need their own refs, such as a summary's use of a
  // candidate or a plan's cause, carry them in the original and the replacement.
  std::vector<Ref> refs = extra_refs;
  const Digest32 old = b.accepted({.payload = first, .refs = refs});
  // The second record adds a Replace ref to the first on top of the shared refs.
  refs.push_back(replace(old));
  const auto added = b.add({.payload = second, .refs = refs});
  // Any accepted replacement must leave the old id in the state's replaced_records set.
  if (added.accepted()) {
    EXPECT_TRUE(b.state().replaced_records.contains(old));
  }
  return added.judgement;
}

TEST(Replacement, CompatibilityOfEachKind) {
  // Copies the approval and changes only its scope, so the case differs from a compatible one in
  // scope alone.
  const auto with_scope = [](model::ApprovalData a, const Digest32& scope) {
    a.scope = scope;
    return a;
  };
  const JudgementCase cases[] = {
      {"a summary of the same subject",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         model::SummaryData second = summary_data(c);
         // Same subject and same summary type, only the claim payload changed: the claim does not
         // bear on compatibility.
         second.claim_payload = {9};
         return replaced_by(b, summary_data(c), second, {use(c)});
       },
       "Accept"},
      {"a summary of another subject",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return replaced_by(b, summary_data(c), summary_data(filled(1)), {use(c)});
       },
       "ReplacementInvalid"},
      {"a summary of another type",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return replaced_by(b, summary_data(c), summary_data(c, model::SummaryType::Pattern), {use(c)});
       },
       "ReplacementInvalid"},
      {"an exact approval of the same action and scope, later expiry",
       [](LogBuilder& b) { return replaced_by(b, exact_approval_data(filled(1)), exact_approval_data(filled(1), std::string(kAgent), 99)); },
       "Accept"},
      {"an exact approval of another action",
       [](LogBuilder& b) { return replaced_by(b, exact_approval_data(filled(1)), exact_approval_data(filled(2))); },
       "ReplacementInvalid"},
      {"an exact approval of another scope",
       [&](LogBuilder& b) {
         // Same action, different scope: scope is part of an exact approval's identity for
         // replacement.
         return replaced_by(b, exact_approval_data(filled(1)), with_scope(exact_approval_data(filled(1)), filled(3)));
       },
       "ReplacementInvalid"},
      {"a class approval of the same class, scope and actor",
       [](LogBuilder& b) { return replaced_by(b, class_approval_data(), class_approval_data(std::string(kAgent), 50)); },
       "Accept"},
      {"a class approval for anyone replacing one for anyone",
       [](LogBuilder& b) { return replaced_by(b, class_approval_data(std::nullopt), class_approval_data(std::nullopt)); },
       "Accept"},
      {"a class approval for anyone replacing one for an actor",
       [](LogBuilder& b) { return replaced_by(b, class_approval_data(), class_approval_data(std::nullopt)); },
       "ReplacementInvalid"},
      {"a class approval for another actor",
       [](LogBuilder& b) { return replaced_by(b, class_approval_data(), class_approval_data(std::string(kOtherAgent))); },
       "ReplacementInvalid"},
      {"a class approval replacing an exact one",
       [](LogBuilder& b) { return replaced_by(b, exact_approval_data(filled(1)), class_approval_data()); },
       "ReplacementInvalid"},
      {"an approval of nothing replacing an exact one: no pairing fits",
       [](LogBuilder& b) {
         // An approval naming neither an action nor a class, as the case name says, fits no
         // pairing with the exact approval it would replace.
         return replaced_by(b, exact_approval_data(filled(1)),
                            model::ApprovalData{std::nullopt, std::nullopt, model::default_space_id(), std::nullopt, std::nullopt});
       },
       "ReplacementInvalid"},
      {"a capability of the same key, another mode",
       [](LogBuilder& b) {
         // Same actor and class with only the mode changed counts as the same key, so the
         // replacement is accepted.
         return replaced_by(b, capability_data(), capability_data(std::string(kAgent), model::CapabilityMode::Deny));
       },
       "Accept"},
      {"a capability of another actor",
       [](LogBuilder& b) { return replaced_by(b, capability_data(), capability_data(std::string(kOtherAgent))); },
       "ReplacementInvalid"},
      {"a capability of another class",
       [](LogBuilder& b) {
         // The fourth argument gives a different action class, which makes a different key.
         return replaced_by(b, capability_data(),
                            capability_data(std::string(kAgent), model::CapabilityMode::Auto, std::nullopt, "delete"));
       },
       "ReplacementInvalid"},
      {"a plan for the same request",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         return replaced_by(b, plan_data(req), plan_data(req, {model::PlanTask(plan_task("t2"))}), {cause(req)});
       },
       "Accept"},
      {"a plan for another request",
       [](LogBuilder& b) {
         // Built by hand rather than with replaced_by, because that helper would give both plans
         // the same cause refs. Here each plan causes its own request.
         const Digest32 r1 = b.request();
         const Digest32 r2 = b.request();
         const Digest32 p1 = b.accepted({.payload = plan_data(r1), .refs = {cause(r1)}});
         return b.add({.payload = plan_data(r2), .refs = {cause(r2), replace(p1)}}).judgement;
       },
       "ReplacementInvalid"},
  };
  expect_judgements(cases);
}

// The replacing payload is read before its canonical form is checked: an incompatible one is
// refused for the replacement even when its bytes are not canonical; a compatible one goes on to
// the canonical check; one that does not read is an invalid payload.
TEST(Replacement, ReadsTheReplacingPayloadBeforeItsFormIsChecked) {
  // Writes capability data as raw text, members in sorted order. `spaced` adds a space before the
  // scope array, so the bytes are not canonical but read the same. Leaving out `expiry` also reads
  // as null but differs from the canonical form, which writes "expiry":null.
  const auto capability_bytes = [](std::string_view actor, bool with_expiry, bool spaced) {
    std::string text = R"({"action_class":"deploy","actor_id":")";
    text += actor;
    text += R"(",)";
    if (with_expiry) text += R"("expiry":null,)";
    text += R"("mode":"Auto","scope":)";
    if (spaced) text += ' ';
    text += '[';
    const Digest32 space = model::default_space_id();
    for (size_t i = 0; i < space.size(); ++i) {
      if (i > 0) text += ',';
      text += std::to_string(space[i]);
    }
    text += "]}";
    return text;
  };
  struct Case {
    std::string name;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"canonical and compatible", capability_bytes("agent", true, false), "Accept"},
      {"not canonical, incompatible", capability_bytes("agent2", true, true), "ReplacementInvalid"},
      {"not canonical, compatible", capability_bytes("agent", true, true), "InvalidPayload"},
      {"a nullable member left out reads as null: compatible, then not canonical", capability_bytes("agent", false, false),
       "InvalidPayload"},
      {"a nullable member left out, incompatible", capability_bytes("agent2", false, false), "ReplacementInvalid"},
      {"bytes that do not read", "{\"actor_id\":", "InvalidPayload"},
  };
  for (const Case& c : cases) {
    LogBuilder b;
    const Digest32 old = b.accepted({.payload = capability_data()});
    // The payload stays capability_data() in every case while the expected outcome follows c.data,
    // so the supplied bytes are what get read and judged.
    EXPECT_EQ(outcome(b.add({.payload = capability_data(), .refs = {replace(old)}, .data = c.data}).judgement), c.expected)
        << c.name;
    // Whatever the judgement, the built log must still replay without failing.
    EXPECT_FALSE(b.replay().failed) << c.name;
  }
}

TEST(Replacement, ACapabilityTakesOverItsKey) {
  LogBuilder b;
  const Digest32 old = b.accepted({.payload = capability_data()});
  const Digest32 now = b.accepted({.payload = capability_data(std::string(kAgent), model::CapabilityMode::Deny), .refs = {replace(old)}});
  // After the replacement the key has a single active capability, the new one, while
  // capability_index keeps entries for both records.
  ASSERT_EQ(b.state().active_capabilities.size(), 1u);
  EXPECT_EQ(b.state().active_capabilities.begin()->second, now);
  EXPECT_EQ(b.state().capability_index.size(), 2u);
  // An action requiring the new capability is judged under its Deny mode, which shows the
  // replacement took effect.
  EXPECT_EQ(outcome(b.add({.payload = action_data(b.request()), .refs = {require(now)}}).judgement), "CapabilityDenied");
}

}  // namespace
}  // namespace quillmar::verify
