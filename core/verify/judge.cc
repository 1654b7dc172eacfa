// The judgement of a subject: the generic checks every subject passes, in their order, then the
// checks of its kind. The first failing check decides the reason code.
#include <string>

#include "core/model/schema.h"
#include "core/model/signature.h"
#include "core/verify/evidence.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::AuthorRole;
using model::EvidenceClass;
using model::Payload;
using model::ReasonCode;
using model::Record;

// Each role becomes one bit, so the set of roles allowed for a kind fits in a single byte mask; a
// role with ordinal 3, for example, gives the bit value 8.
constexpr uint8_t role_bit(AuthorRole r) { return static_cast<uint8_t>(1u << static_cast<unsigned>(r)); }
constexpr uint8_t U = role_bit(AuthorRole::User);
constexpr uint8_t P = role_bit(AuthorRole::Provider);
constexpr uint8_t S = role_bit(AuthorRole::System);
constexpr uint8_t E = role_bit(AuthorRole::Executor);
constexpr uint8_t V = role_bit(AuthorRole::Verifier);

// The roles that may author each kind, by kind ordinal.
constexpr uint8_t kKindRoles[] = {
    U,              // Request
    P,              // Action
    P,              // Response
    E,              // Result
    P,              // Summary
    U,              // Approval
    U | S,          // Capability
    P | S,          // Usage
    U | S,          // Refusal
    V,              // Verdict
    P,              // Plan
    U | P | S,      // Retraction
    U | P | E | S,  // Candidate
    U | P | E | S,  // Evaluation
    U | P | S,      // Selection
    U | P | S,      // Requirement
};
// The table is indexed by kind ordinal, so it must have exactly one entry per kind name; adding a
// kind without a row here stops the build.
static_assert(std::size(kKindRoles) == std::size(model::kRecordKindNames));

// Looks up the kind's mask and tests the role's bit. For example, Usage has the mask P | S, so a
// Provider or System author passes and a User author fails.
bool kind_admits(RecordKind kind, AuthorRole role) {
  return (kKindRoles[static_cast<size_t>(kind)] & role_bit(role)) != 0;
}

// Only these five kinds may carry a Replace ref. Any other kind that has one is refused with
// ReplacementInvalid.
bool replaceable(RecordKind kind) {
  switch (kind) {
    case RecordKind::Summary:
    case RecordKind::Approval:
    case RecordKind::Capability:
    case RecordKind::Plan:
    case RecordKind::Selection: return true;
    default: return false;
  }
}

// Evidence derivation sees the log through the index and the state before the subject.
class StateEvidence final : public EvidenceLookup {
 public:
  // Holds references only, so it must not outlive the index or the state. In judge_subject it
  // exists only as a temporary during the derive_evidence call.
  StateEvidence(const RecordIndex& index, const DerivedState& state) : index_(index), state_(state) {}
  const Record* find(const Digest32& id) const override { return index_.find(id); }
  // Good standing is whatever the state before the subject counts as live. Being present in the
  // index is not enough.
  bool in_good_standing(const Digest32& id) const override { return state_.live(id); }

 private:
  const RecordIndex& index_;
  const DerivedState& state_;
};

// An unsigned record passes unless the author has pinned keys or the rules require a signature for
// its kind. A signed record must verify, and when keys are pinned the key that verified must be
// one of them.
Judgement check_signature(const Judging& j) {
  const Record& r = j.subject;
  const std::set<Digest32>* pinned = j.rules.keys_of(r.author.id);
  if (!r.author.signature) {
    if (pinned != nullptr || j.rules.signature_required(r.kind)) return ReasonCode::SignatureMissing;
    return kAccepted;
  }
  // Yields the key that verified the signature, or nothing, using the verifier cache shared
  // through the index.
  const auto key = model::verify_record_signature(r, j.index.verifiers());
  if (!key) return ReasonCode::SignatureInvalid;
  if (pinned != nullptr && !pinned->contains(*key)) return ReasonCode::SignatureInvalid;
  return kAccepted;
}

// Refs are checked in canonical order and the first failing ref decides the reason. Each target
// must resolve and lie in the subject's space.
Judgement check_refs(const Judging& j) {
  for (const model::Ref& ref : j.subject.refs) {
    const Record* target = j.find(ref.target);
    if (target == nullptr) return ReasonCode::RefUnresolved;
    if (target->space != j.subject.space) return ReasonCode::RefCrossSpace;
    // A Require target that exists but is not live in the current state is reported the same way
    // as one that does not resolve.
    if (ref.type == RefType::Require && !j.state.live(ref.target)) return ReasonCode::RefUnresolved;
  }
  return kAccepted;
}

Judgement check_replacement(const Judging& j, SubjectPayload& payload) {
  const auto replaces = j.refs_of(RefType::Replace);
  if (replaces.empty()) return kAccepted;
  // Two or more Replace refs make the payload invalid rather than the replacement.
  if (replaces.size() > 1) return ReasonCode::InvalidPayload;
  if (!replaceable(j.subject.kind)) return ReasonCode::ReplacementInvalid;
  const Record* target = j.find(replaces.front().target);
  // The replaced record must be of the subject's own kind and already accepted; a retracted or
  // refused target therefore fails here.
  if (target == nullptr || target->kind != j.subject.kind || !j.state.accepted(target->id)) {
    return ReasonCode::ReplacementInvalid;
  }
  // The caller's SubjectPayload is passed on, so any read done by the compatibility rule is reused
  // by step 10 and not repeated.
  return check_replacement_compatibility(j, payload, *target);
}

// The data bytes are exactly the canonical bytes of what they read as.
bool canonical(const Payload& payload, std::span<const uint8_t> data) {
  // The buffer keeps its capacity between calls on the same thread; it is cleared first so no
  // bytes from an earlier payload remain.
  thread_local std::string buffer;
  buffer.clear();
  json::CanonicalWriter w(buffer);
  model::write_payload(w, payload);
  // A payload the writer cannot rewrite has no canonical form, so it counts as not canonical.
  if (w.failed()) return false;
  // Sizes are compared first so std::equal never reads past the end of data; each char is compared
  // to its byte as unsigned.
  return buffer.size() == data.size() && std::equal(buffer.begin(), buffer.end(), data.begin(),
                                                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

// Runs `check` when the payload is a T, the kind's own type; any other type is refused.
template <class T, class Check>
Judgement when(const Payload& p, Check&& check) {
  // get_if yields null when the variant holds any other alternative, which becomes InvalidPayload.
  const T* d = std::get_if<T>(&p);
  return d ? check(*d) : Judgement(ReasonCode::InvalidPayload);
}

Judgement check_kind(const Judging& j, const Payload& p) {
  switch (j.subject.kind) {
    case RecordKind::Request: return when<model::RequestData>(p, [&](auto& d) { return check_request(j, d); });
    case RecordKind::Requirement:
      return when<model::RequirementData>(p, [&](auto& d) { return check_requirement(j, d); });
    case RecordKind::Candidate: return when<model::CandidateData>(p, [&](auto& d) { return check_candidate(j, d); });
    case RecordKind::Evaluation:
      // Evaluation is the one kind that accepts two payload types: the first version is tried,
      // then V2, and anything else is refused.
      if (const auto* v1 = std::get_if<model::EvaluationData>(&p)) return check_evaluation(j, *v1);
      return when<model::EvaluationDataV2>(p, [&](auto& d) { return check_evaluation(j, d); });
    case RecordKind::Selection: return when<model::SelectionData>(p, [&](auto& d) { return check_selection(j, d); });
    case RecordKind::Retraction:
      return when<model::RetractionData>(p, [&](auto& d) { return check_retraction(j, d); });
    case RecordKind::Action: return when<model::ActionData>(p, [&](auto& d) { return check_action(j, d); });
    case RecordKind::Response: return when<model::ResponseData>(p, [&](auto& d) { return check_response(j, d); });
    case RecordKind::Result: return when<model::ResultData>(p, [&](auto& d) { return check_result(j, d); });
    case RecordKind::Summary: return when<model::SummaryData>(p, [&](auto& d) { return check_summary(j, d); });
    case RecordKind::Approval: return when<model::ApprovalData>(p, [&](auto& d) { return check_approval(j, d); });
    // Capability has no check beyond its payload type.
    case RecordKind::Capability: return when<model::CapabilityData>(p, [](auto&) { return kAccepted; });
    case RecordKind::Usage: return when<model::UsageData>(p, [&](auto& d) { return check_usage(j, d); });
    case RecordKind::Refusal: return when<model::RefusalData>(p, [&](auto& d) { return check_refusal(j, d); });
    case RecordKind::Plan: return when<model::PlanData>(p, [&](auto& d) { return check_plan(j, d); });
    case RecordKind::Verdict: break;  // judged by the Verdict check before reaching here
  }
  // Reached only for a Verdict or for a kind value that none of the cases names.
  return ReasonCode::InvalidPayload;
}

}  // namespace

// The result is memoized: the first call decides, and later calls return the same pointer, null
// included.
const Payload* SubjectPayload::get() {
  if (tried_) return payload_;
  tried_ = true;
  // The index's cached payload is used only when the subject is the very record the index holds at
  // that position, compared by address. A different record with the same id may carry different
  // bytes.
  if (const auto pos = index_.position(subject_.id); pos && &index_.at(*pos) == &subject_) {
    payload_ = index_.payload(*pos);
    return payload_;
  }
  // Otherwise the subject's own bytes are read into local_, which owns the payload for as long as
  // this object lives.
  const model::SchemaInfo* schema = model::find_schema(subject_.schema);
  if (schema == nullptr) return nullptr;
  auto read = model::read_payload(
      schema->payload, std::string_view(reinterpret_cast<const char*>(subject_.data.data()), subject_.data.size()));
  if (!read) return nullptr;
  local_ = std::move(*read);
  payload_ = &*local_;
  return payload_;
}

// Returns the first Replace ref in ref order. Judged subjects have at most one, because
// check_replacement refuses more.
std::optional<Digest32> replace_target(const Record& r) {
  for (const model::Ref& ref : r.refs) {
    if (ref.type == RefType::Replace) return ref.target;
  }
  return std::nullopt;
}

// Steps run in a fixed order and the first failure returns its reason. Later steps rely on earlier
// ones, for example refs_of depending on canonical ref order.
Judgement judge_subject(const Record& subject, const RecordIndex& index, const VerifierRules& rules,
                        const DerivedState& state, bool id_checked) {
  // A Verdict that fails its check returns that failure; one that passes is still refused, as
  // InvalidPayload.
  if (subject.kind == RecordKind::Verdict) {
    const Judgement verdict = check_verdict_record(subject, index, rules, id_checked).judgement;
    // A Verdict never stands as a subject: even one that passed its check judges nothing new.
    return verdict ? verdict : Judgement(ReasonCode::InvalidPayload);
  }
  // 1. Id.
  if (!id_checked) {
    // A missing id, or one that differs from the stored id, is refused as InvalidPayload.
    const auto id = model::record_id(subject);
    if (!id || *id != subject.id) return ReasonCode::InvalidPayload;
  }
  // 2. Ref order: strictly ascending, so no repeats either.
  if (!model::refs_canonical(subject.refs)) return ReasonCode::InvalidPayload;
  // 3. Space.
  if (subject.space != rules.space) return ReasonCode::InvalidPayload;
  // 4. Schema.
  const auto mapped = rules.kind_of_schema(subject.schema);
  // A schema the rules do not map is unknown; a schema mapped to another kind is a mismatch.
  if (!mapped) return ReasonCode::UnknownSchema;
  if (*mapped != subject.kind) return ReasonCode::KindSchemaMismatch;
  // 5. Role.
  if (!kind_admits(subject.kind, subject.author.type)) return ReasonCode::AuthorRoleInvalid;
  // The declared role must be allowed for the kind and must equal the role the rules give the
  // author id. An author declared as Provider but registered as User fails.
  if (rules.role_of(subject.author.id) != subject.author.type) return ReasonCode::AuthorRoleInvalid;

  const Judging j{subject, index, rules, state};
  // 6. Signature.
  if (auto failed = check_signature(j)) return failed;
  // 7. References.
  if (auto failed = check_refs(j)) return failed;
  // 8. Replacement.
  SubjectPayload payload(subject, index);
  // The payload holder is created before step 8 so that the replacement rule and step 10 share a
  // single read.
  if (auto failed = check_replacement(j, payload)) return failed;
  // 9. Evidence.
  const EvidenceClass derived = derive_evidence(subject.schema, subject.refs, StateEvidence(index, state));
  // The declared evidence class must equal the derived one exactly; any difference at all is
  // refused.
  if (derived != subject.evidence) return ReasonCode::InvalidPayload;
  // Kinds without a threshold skip this test. Otherwise a derived class ordered after the
  // threshold is refused.
  if (const auto threshold = rules.evidence_threshold(subject.kind); threshold && derived > *threshold) {
    return ReasonCode::EvidenceBelowThreshold;
  }
  // 10. Payload form.
  if (model::find_schema(subject.schema) == nullptr) return ReasonCode::UnknownSchema;
  const Payload* p = payload.get();
  // The bytes must equal the writer's output for the payload they read as. Bytes that read
  // correctly but differ from that output in any byte fail.
  if (p == nullptr || !canonical(*p, subject.data)) return ReasonCode::InvalidPayload;
  // 11. The kind's own checks.
  return check_kind(j, *p);
}

Judgement judge(const Record& subject, const RecordIndex& index, const VerifierRules& rules,
                const DerivedState& state) {
  // The public entry point always recomputes the id.
  return judge_subject(subject, index, rules, state, /*id_checked=*/false);
}

}  // namespace quillmar::verify
