// Actions: work done for an open Request under a live Capability of the acting author and, when
// the capability asks for it, an Approval (exact for this action, or for its class).
#include "core/verify/approval_digest.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;

// The request the action serves: open, of this thread and space, in the action's scope.
Judgement check_request_served(const Judging& j, const model::ActionData& d) {
  if (!j.state.active_requests.contains(d.request_id)) return ReasonCode::RequestMissing;
  const model::Record* request = j.find(d.request_id);
  if (request == nullptr || !j.same_thread_and_space(*request)) return ReasonCode::RequestMissing;
  const auto* r = j.read<model::RequestData>(d.request_id);
  if (r == nullptr) return ReasonCode::InvalidPayload;
  if (r->scope != d.scope) return ReasonCode::InvalidPayload;
  return kAccepted;
}

// An approval found, or the reason none covers the action.
struct ApprovalSearch {
  Judgement failure;
  Digest32 approval{};
};

// A class approval of `key` when it is accepted and neither retracted nor tainted: found, expired,
// or passed over (`usable` false).
struct ClassLookup {
  bool usable = false;
  ApprovalSearch result;
};

ClassLookup class_approval(const Judging& j, const ClassApprovalKey& key) {
  const auto entry = j.state.class_approvals.find(key);
  if (entry == j.state.class_approvals.end()) return {};
  const Digest32& id = entry->second;
  if (j.find(id) == nullptr || !j.state.live(id)) return {};
  const auto* a = j.read<model::ApprovalData>(id);
  if (a == nullptr) return {true, {ReasonCode::InvalidPayload}};
  if (a->expiry && j.subject.time >= *a->expiry) return {true, {ReasonCode::ApprovalExpired}};
  return {true, {kAccepted, id}};
}

ApprovalSearch find_approval(const Judging& j, const model::ActionData& d) {
  const auto digest = action_digest(j.subject.author.id, d);
  if (!digest) return {ReasonCode::InvalidPayload};
  // Exact: an approval of this very action, for this author and scope, not lapsed.
  if (const auto entry = j.state.valid_approvals.find(*digest); entry != j.state.valid_approvals.end()) {
    const Digest32& id = entry->second;
    if (j.state.live(id)) {
      const auto* a = j.read<model::ApprovalData>(id);
      if (a == nullptr) return {ReasonCode::InvalidPayload};
      if (a->actor_id && *a->actor_id == j.subject.author.id && a->scope == d.scope &&
          (!a->expiry || *a->expiry > j.subject.time)) {
        return {kAccepted, id};
      }
    }
  }
  // The class, for this actor.
  if (const ClassLookup mine = class_approval(j, {d.action_class, j.subject.author.id, d.scope}); mine.usable) {
    return mine.result;
  }
  // The class, for any actor: here an approval that is not usable leaves none.
  if (const ClassLookup any = class_approval(j, {d.action_class, std::nullopt, d.scope}); any.usable) {
    return any.result;
  }
  return {ReasonCode::ApprovalMissing};
}

}  // namespace

Judgement check_action(const Judging& j, const model::ActionData& d) {
  if (auto failed = check_request_served(j, d)) return failed;
  const auto entry = j.state.active_capabilities.find(CapabilityKey{j.subject.author.id, d.action_class, d.scope});
  if (entry == j.state.active_capabilities.end()) return ReasonCode::CapabilityMissing;
  const Digest32& capability = entry->second;
  if (j.find(capability) == nullptr || j.state.retracted_records.contains(capability) ||
      j.state.tainted_records.contains(capability)) {
    return ReasonCode::CapabilityMissing;
  }
  const auto* c = j.read<model::CapabilityData>(capability);
  if (c == nullptr) return ReasonCode::InvalidPayload;
  if (c->expiry && j.subject.time >= *c->expiry) return ReasonCode::CapabilityMissing;
  switch (c->mode) {
    case model::CapabilityMode::Auto:
      return j.has_ref(RefType::Require, capability) ? kAccepted : Judgement(ReasonCode::AuthorityRefMissing);
    case model::CapabilityMode::Ask: {
      const ApprovalSearch found = find_approval(j, d);
      if (found.failure) return found.failure;
      const bool authority = j.has_ref(RefType::Require, capability) && j.has_ref(RefType::Require, found.approval);
      return authority ? kAccepted : Judgement(ReasonCode::AuthorityRefMissing);
    }
    case model::CapabilityMode::Deny: return ReasonCode::CapabilityDenied;
  }
  return ReasonCode::CapabilityDenied;
}

void apply_action(DerivedState& s, const model::Record& r, const model::ActionData& d) {
  // The exact approval of this action is used up by it, whichever approval admitted it.
  if (!s.valid_approvals.empty()) {
    if (const auto digest = action_digest(r.author.id, d)) {
      if (auto entry = s.valid_approvals.find(*digest); entry != s.valid_approvals.end()) {
        const Digest32 approval = entry->second;
        const bool requires_it = std::any_of(r.refs.begin(), r.refs.end(), [&](const model::Ref& ref) {
          return ref.type == RefType::Require && ref.target == approval;
        });
        if (requires_it) {
          s.valid_approvals.erase(entry);
          s.exact_approval_index.erase(approval);
        }
      }
    }
  }
  s.open_actions.insert(r.id);
  s.action_to_request[r.id] = d.request_id;
  ++s.request_open_action_count[d.request_id];
}

}  // namespace quillmar::verify
