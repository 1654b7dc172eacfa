// Requests and Requirements: each case the reason code its judgement must give.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::Provenance;

TEST(RequestKind, Judgements) {
  // Each case pairs a description, a function that builds a log and returns the judgement of the
  // record it adds last, and the outcome name that judgement must have.
  const JudgementCase cases[] = {
      {"a first request", [](LogBuilder& b) { return b.add({.payload = request_data()}).judgement; }, "Accept"},
      {"a refinement naming its parent both ways",
       [](LogBuilder& b) {
         const Digest32 parent = b.request();
         // A refinement names its parent twice, in the payload and by a Cause ref, and the two
         // must agree.
         return b.add({.payload = request_data(parent), .refs = {cause(parent)}}).judgement;
       },
       "Accept"},
      {"no parent but a Cause ref to an accepted request",
       [](LogBuilder& b) {
         const Digest32 other = b.request();
         // A Cause ref with no parent in the payload is refused as InvalidPayload, not kept as a
         // loose link.
         return b.add({.payload = request_data(), .refs = {cause(other)}}).judgement;
       },
       "InvalidPayload"},
      {"a parent but no Cause ref",
       [](LogBuilder& b) {
         const Digest32 parent = b.request();
         return b.add({.payload = request_data(parent)}).judgement;
       },
       "InvalidPayload"},
      {"a parent and a Cause ref to another request",
       [](LogBuilder& b) {
         const Digest32 parent = b.request();
         const Digest32 other = b.request();
         return b.add({.payload = request_data(parent), .refs = {cause(other)}}).judgement;
       },
       "InvalidPayload"},
      {"a parent and two Cause refs",
       [](LogBuilder& b) {
         const Digest32 parent = b.request();
         const Digest32 other = b.request();
         // Only one Cause ref is allowed, even when one of the two matches the parent.
         return b.add({.payload = request_data(parent), .refs = {cause(parent), cause(other)}}).judgement;
       },
       "InvalidPayload"},
      {"a Cause ref to a rejected request",
       [](LogBuilder& b) {
         // The Cause ref to filled(1) gets this request rejected, yet it still has an id that the
         // next record can name. That dangling link gives RequestMissing.
         const Digest32 rejected = b.add({.payload = request_data(), .refs = {cause(filled(1))}}).id;
         return b.add({.payload = request_data(rejected), .refs = {cause(rejected)}}).judgement;
       },
       "RequestMissing"},
      {"a Cause ref to a Candidate",
       [](LogBuilder& b) {
         // A Candidate named as parent is the wrong kind. This gives InvalidPayload, not a missing
         // request.
         const Digest32 c = b.root_candidate();
         return b.add({.payload = request_data(c), .refs = {cause(c)}}).judgement;
       },
       "InvalidPayload"},
      {"a Cause ref to a request of another thread (checked before acceptance)",
       [](LogBuilder& b) {
         // This request is rejected and sits on thread filled(6). The thread mismatch is caught
         // first, so the outcome is InvalidPayload rather than RequestMissing.
         const Digest32 rejected = b.add({.payload = request_data(), .refs = {cause(filled(1))}, .thread = filled(6)}).id;
         return b.add({.payload = request_data(rejected), .refs = {cause(rejected)}}).judgement;
       },
       "InvalidPayload"},
  };
  expect_judgements(cases);
}

TEST(RequirementKind, Judgements) {
  // Adds a Requirement with a Cause ref to `request`. The defaults are key "tests-pass",
  // UserAuthored and the user as author; each case changes one of them.
  const auto requirement = [](LogBuilder& b, const Digest32& request, std::string key = "tests-pass",
                              Provenance p = Provenance::UserAuthored, std::string author = std::string(kUser)) {
    return b.add({.payload = requirement_data(std::move(key), p), .refs = {cause(request)}, .author = author});
  };
  const JudgementCase cases[] = {
      {"a user's requirement", [&](LogBuilder& b) { return requirement(b, b.request()).judgement; }, "Accept"},
      {"an empty key", [&](LogBuilder& b) { return requirement(b, b.request(), "").judgement; }, "RequirementInvalid"},
      {"an empty description",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         model::RequirementData d = requirement_data();
         d.description.clear();
         return b.add({.payload = d, .refs = {cause(req)}}).judgement;
       },
       "RequirementInvalid"},
      {"user_authored written by a Provider",
       [&](LogBuilder& b) {
         // Provenance must fit the author's role. Per these cases, UserAuthored is accepted only
         // from a User, and Derived only from a Provider or a System actor.
         return requirement(b, b.request(), "k", Provenance::UserAuthored, std::string(kAgent)).judgement;
       },
       "AuthorRoleInvalid"},
      {"derived written by a User",
       [&](LogBuilder& b) { return requirement(b, b.request(), "k", Provenance::Derived).judgement; },
       "AuthorRoleInvalid"},
      {"derived written by a Provider",
       [&](LogBuilder& b) {
         return requirement(b, b.request(), "k", Provenance::Derived, std::string(kAgent)).judgement;
       },
       "Accept"},
      {"derived written by a System actor",
       [&](LogBuilder& b) {
         return requirement(b, b.request(), "k", Provenance::Derived, std::string(kSystem)).judgement;
       },
       "Accept"},
      {"no Cause ref", [](LogBuilder& b) { return b.add({.payload = requirement_data()}).judgement; },
       "RequirementInvalid"},
      {"two Cause refs",
       [](LogBuilder& b) {
         const Digest32 r1 = b.request();
         const Digest32 r2 = b.request();
         return b.add({.payload = requirement_data(), .refs = {cause(r1), cause(r2)}}).judgement;
       },
       "RequirementInvalid"},
      {"a Cause ref to a Candidate", [&](LogBuilder& b) { return requirement(b, b.root_candidate()).judgement; },
       "RequirementInvalid"},
      {"a Cause ref to a rejected request",
       [&](LogBuilder& b) {
         const Digest32 rejected = b.add({.payload = request_data(), .refs = {cause(filled(1))}}).id;
         return requirement(b, rejected).judgement;
       },
       "RequirementInvalid"},
      {"a key already in force under the request",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         requirement(b, req, "k");
         // A key is unique under its request while its requirement is in force. A second "k" under
         // the same request is refused, but under another request it is accepted.
         return requirement(b, req, "k").judgement;
       },
       "RequirementInvalid"},
      {"the same key under another request",
       [&](LogBuilder& b) {
         requirement(b, b.request(), "k");
         return requirement(b, b.request(), "k").judgement;
       },
       "Accept"},
      {"a key released by retracting its requirement",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 first = requirement(b, req, "k").id;
         // Retracting the first requirement frees "k" under the same request.
         b.retract(first, kUser);
         return requirement(b, req, "k").judgement;
       },
       "Accept"},
      {"a key of a tainted requirement stays in force",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 c = b.root_candidate();
         // This requirement Uses c, so retracting c taints it. Its key stays held all the same,
         // unlike when the requirement itself is retracted.
         b.accepted({.payload = requirement_data("k"), .refs = {cause(req), use(c)}});
         b.retract(c, kAgent);
         return b.add({.payload = requirement_data("k"), .refs = {cause(req)}}).judgement;
       },
       "RequirementInvalid"},
  };
  expect_judgements(cases);
}

TEST(RequestKind, EffectsOnTheState) {
  LogBuilder b;
  const Digest32 req = b.request();
  // An accepted request joins active_requests.
  EXPECT_TRUE(b.state().active_requests.contains(req));
  const Digest32 r1 = b.accepted({.payload = requirement_data("a"), .refs = {cause(req)}});
  b.accepted({.payload = requirement_data("b"), .refs = {cause(req)}});
  // requirement_keys maps a request to the keys its live requirements hold. requirement_index maps
  // each requirement's id to its request and key.
  EXPECT_EQ(b.state().requirement_keys.at(req), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(b.state().requirement_index.at(r1), (RequirementEntry{req, "a"}));
}

}  // namespace
}  // namespace quillmar::verify
