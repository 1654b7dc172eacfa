// Requests and their Requirements: what was asked for, and each addressable statement of what a
// request requires.
#include "core/verify/judging.h"

namespace quillmar::verify {

using model::ReasonCode;

// Each Cause ref must name a Request in the same thread as the subject; a cause that is such a
// Request but not accepted gives RequestMissing rather than InvalidPayload. The link check comes
// last, so a bad cause is reported before a wrong parent link.
Judgement check_request(const Judging& j, const model::RequestData& d) {
  const auto causes = j.refs_of(RefType::Cause);
  for (const model::Ref& cause : causes) {
    const model::Record* target = j.find(cause.target);
    if (target->kind != RecordKind::Request || target->thread != j.subject.thread) return ReasonCode::InvalidPayload;
    if (!j.state.accepted(cause.target)) return ReasonCode::RequestMissing;
  }
  // A refinement names its parent both ways; a first request names none.
  const bool linked = d.parent_request_id ? causes.size() == 1 && causes.front().target == *d.parent_request_id
                                          : causes.empty();
  // For example, a parent_request_id with two causes, or with one cause naming another request,
  // fails here even when both causes are accepted Requests.
  return linked ? kAccepted : Judgement(ReasonCode::InvalidPayload);
}

// Only accepted Requests reach this, so active_requests holds only requests that passed
// check_request.
void apply_request(DerivedState& s, const model::Record& r) { s.active_requests.insert(r.id); }

// The checks run in a fixed order that decides the reason code: empty fields, then the author's
// role, then the single cause, then a duplicate key.
Judgement check_requirement(const Judging& j, const model::RequirementData& d) {
  if (d.key.empty() || d.description.empty()) return ReasonCode::RequirementInvalid;
  const model::AuthorRole role = j.subject.author.type;
  // UserAuthored needs a User author; every other provenance needs a Provider or System author.
  const bool provenance_fits = d.provenance == model::Provenance::UserAuthored
                                   ? role == model::AuthorRole::User
                                   : role == model::AuthorRole::Provider || role == model::AuthorRole::System;
  if (!provenance_fits) return ReasonCode::AuthorRoleInvalid;
  const auto causes = j.refs_of(RefType::Cause);
  if (causes.size() != 1) return ReasonCode::RequirementInvalid;
  const Digest32& request = causes.front().target;
  const model::Record* target = j.accepted_of_kind(request, RecordKind::Request);
  if (target == nullptr || !j.same_thread_and_space(*target)) return ReasonCode::RequirementInvalid;
  // Keys are unique per request, not globally: the same key under two different requests passes. A
  // key released by a retraction can be taken again.
  if (auto keys = j.state.requirement_keys.find(request);
      keys != j.state.requirement_keys.end() && keys->second.contains(d.key)) {
    return ReasonCode::RequirementInvalid;
  }
  return kAccepted;
}

// requirement_index maps the Requirement to its request and key, so that retracting it can remove
// exactly that key from requirement_keys.
void apply_requirement(DerivedState& s, const model::Record& r, const model::RequirementData& d) {
  for (const model::Ref& ref : r.refs) {
    if (ref.type != RefType::Cause) continue;
    s.requirement_keys[ref.target].insert(d.key);
    s.requirement_index[r.id] = RequirementEntry{ref.target, d.key};
  }
}

}  // namespace quillmar::verify
