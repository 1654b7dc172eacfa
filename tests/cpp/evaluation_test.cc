// Evaluations in the v1 shape and the extended shape, plain and attested.
#include <gtest/gtest.h>

#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace testing;
using model::EvaluationDataV2;

// Schema names for the extended shape, plain and attested; the v1 shape uses the builder's default
// schema.
constexpr std::string_view kV2 = "quillmar.evaluation.v2";
constexpr std::string_view kAttested = "quillmar.evaluation.attested.v1";

// A v1 evaluation must carry a Use ref to the candidate it names. A missing ref, a Use of another
// candidate only, or a Cause ref instead gives EvaluationInvalid. A named record that is not an
// accepted candidate gives PayloadRefUnresolved. A fail-closed outcome word gives InvalidPayload
// in this shape.
TEST(EvaluationKind, V1Shape) {
  const JudgementCase cases[] = {
      {"Uses the candidate it judges",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = evaluation_data(c), .refs = {use(c)}}).judgement;
       },
       "Accept"},
      {"no Use ref to its candidate",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = evaluation_data(c)}).judgement;
       },
       "EvaluationInvalid"},
      {"a Use ref to another candidate only",
       [](LogBuilder& b) {
         const Digest32 c1 = b.root_candidate(1);
         const Digest32 c2 = b.root_candidate(2);
         return b.add({.payload = evaluation_data(c1), .refs = {use(c2)}}).judgement;
       },
       "EvaluationInvalid"},
      {"a Cause ref to its candidate instead of a Use",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = evaluation_data(c), .refs = {cause(c)}}).judgement;
       },
       "EvaluationInvalid"},
      {"a rejected candidate",
       [](LogBuilder& b) {
         // A candidate whose Cause ref is to filled(1); evaluating it gives PayloadRefUnresolved,
         // as for a candidate never in the log.
         const Digest32 rejected = b.add({.payload = candidate_data(), .refs = {cause(filled(1))}}).id;
         return b.add({.payload = evaluation_data(rejected), .refs = {use(rejected)}}).judgement;
       },
       "PayloadRefUnresolved"},
      {"a candidate not in the log",
       [](LogBuilder& b) { return b.add({.payload = evaluation_data(filled(4))}).judgement; }, "PayloadRefUnresolved"},
      {"a Request in place of a candidate",
       [](LogBuilder& b) {
         const Digest32 req = b.request();
         return b.add({.payload = evaluation_data(req), .refs = {use(req)}}).judgement;
       },
       "PayloadRefUnresolved"},
      {"a retracted candidate is still accepted (the evaluation is tainted)",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         // After the retraction the candidate is still found, so the evaluation is accepted. Its
         // evidence is Assumed because it Uses a record no longer in good standing, and the state
         // marks it tainted.
         b.retract(c, kAgent);
         const auto e = b.add({.payload = evaluation_data(c), .refs = {use(c)}});
         EXPECT_TRUE(b.state().tainted_records.contains(e.id));
         EXPECT_EQ(b.records()[b.records().size() - 2].evidence, model::EvidenceClass::Assumed);
         return e.judgement;
       },
       "Accept"},
      {"a fail-closed outcome does not read in the v1 shape",
       [](LogBuilder& b) {
         const Digest32 c = b.root_candidate();
         return b.add({.payload = evaluation_data(c, model::OutcomeWord::Blocked), .refs = {use(c)}}).judgement;
       },
       "InvalidPayload"},
  };
  expect_judgements(cases);
}

// Extended-shape cases run through v2 below. Requirements must be strictly ascending, each
// accepted and each Used. Evidence artifacts must be in order. Attested evaluations need a
// signature that checks against a key pinned in author_keys.
TEST(EvaluationKind, ExtendedShape) {
  // An extended evaluation of a fresh candidate, edited by `edit`, with extra refs.
  const auto v2 = [](LogBuilder& b, const std::function<void(EvaluationDataV2&)>& edit, std::vector<Ref> refs = {},
                     std::string_view schema = kV2) {
    // Each call roots a fresh candidate, and the Use ref to it is appended after the extra refs.
    // Cases therefore only add refs for requirements, and the schema defaults to kV2.
    const Digest32 c = b.root_candidate();
    EvaluationDataV2 d = evaluation_v2_data(c);
    edit(d);
    refs.push_back(use(c));
    return b.add({.payload = d, .refs = refs, .schema = std::string(schema)}).judgement;
  };
  const JudgementCase cases[] = {
      {"plain", [&](LogBuilder& b) { return v2(b, [](auto&) {}); }, "Accept"},
      {"a fail-closed outcome reads in the extended shape",
       [&](LogBuilder& b) { return v2(b, [](EvaluationDataV2& d) { d.outcome = model::OutcomeWord::NotRun; }); },
       "Accept"},
      {"an empty evaluator id", [&](LogBuilder& b) { return v2(b, [](EvaluationDataV2& d) { d.evaluator.id.clear(); }); },
       "EvaluationInvalid"},
      {"evidence out of order",
       [&](LogBuilder& b) {
         // Artifacts b then a are out of order, so the judgement is ArtifactRefInvalid rather than
         // EvaluationInvalid.
         return v2(b, [](EvaluationDataV2& d) { d.evidence = {artifact("sha256-bytes", 'b'), artifact("sha256-bytes", 'a')}; });
       },
       "ArtifactRefInvalid"},
      {"evidence in order",
       [&](LogBuilder& b) {
         return v2(b, [](EvaluationDataV2& d) { d.evidence = {artifact("sha256-bytes", 'a'), artifact("sha256-bytes", 'b')}; });
       },
       "Accept"},
      {"two requirements it Uses, ascending",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 r1 = b.accepted({.payload = requirement_data("a"), .refs = {cause(req)}});
         const Digest32 r2 = b.accepted({.payload = requirement_data("b"), .refs = {cause(req)}});
         // min and max give ascending order whatever the two digests turn out to be; the reversed
         // case below swaps them.
         return v2(b, [&](EvaluationDataV2& d) { d.requirements = {std::min(r1, r2), std::max(r1, r2)}; },
                   {use(r1), use(r2)});
       },
       "Accept"},
      {"requirements in descending order",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 r1 = b.accepted({.payload = requirement_data("a"), .refs = {cause(req)}});
         const Digest32 r2 = b.accepted({.payload = requirement_data("b"), .refs = {cause(req)}});
         return v2(b, [&](EvaluationDataV2& d) { d.requirements = {std::max(r1, r2), std::min(r1, r2)}; },
                   {use(r1), use(r2)});
       },
       "EvaluationInvalid"},
      {"a requirement listed twice",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 r1 = b.accepted({.payload = requirement_data("a"), .refs = {cause(req)}});
         // Listing the same requirement twice is refused, so the order must be strictly ascending,
         // not merely non-decreasing.
         return v2(b, [&](EvaluationDataV2& d) { d.requirements = {r1, r1}; }, {use(r1)});
       },
       "EvaluationInvalid"},
      {"a requirement it does not Use",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         const Digest32 r1 = b.accepted({.payload = requirement_data("a"), .refs = {cause(req)}});
         // Only the candidate's Use ref is added, so the listed requirement is not Used.
         return v2(b, [&](EvaluationDataV2& d) { d.requirements = {r1}; });
       },
       "EvaluationInvalid"},
      {"a requirement that was rejected",
       [&](LogBuilder& b) {
         // Added with no Cause ref and judged not accepted, so listing it as a requirement is
         // refused even with a Use ref.
         const Digest32 rejected = b.add({.payload = requirement_data()}).id;
         return v2(b, [&](EvaluationDataV2& d) { d.requirements = {rejected}; }, {use(rejected)});
       },
       "EvaluationInvalid"},
      {"a Request listed as a requirement",
       [&](LogBuilder& b) {
         const Digest32 req = b.request();
         return v2(b, [&](EvaluationDataV2& d) { d.requirements = {req}; }, {use(req)});
       },
       "EvaluationInvalid"},
      {"attested without a signature", [&](LogBuilder& b) { return v2(b, [](auto&) {}, {}, kAttested); },
       "SignatureMissing"},
      {"attested, signed, by an author absent from author_keys",
       [&](LogBuilder& b) {
         // Signs with key 3 but pins nothing for kAgent, so verification gives SignatureInvalid
         // rather than SignatureMissing.
         b.sign_as(kAgent, 3);
         return v2(b, [](auto&) {}, {}, kAttested);
       },
       "SignatureInvalid"},
      {"attested, signed by the pinned key, Verified",
       [&](LogBuilder& b) {
         // Pins the key sign_as returns under kAgent, so the same signature now verifies.
         b.rules().author_keys[std::string(kAgent)] = {b.sign_as(kAgent, 3)};
         const Judgement j = v2(b, [](auto&) {}, {}, kAttested);
         EXPECT_EQ(b.records()[b.records().size() - 2].evidence, model::EvidenceClass::Reported);  // Uses a Reported candidate
         return j;
       },
       "Accept"},
  };
  expect_judgements(cases);
}

}  // namespace
}  // namespace quillmar::verify
