// The run kinds besides Action and Plan: Responses to requests, Results of actions, Summaries,
// Approvals, Capabilities, Usage and Refusals.
#include <algorithm>
#include <limits>

#include "core/model/schema.h"
#include "core/source/artifact_ref.h"
#include "core/verify/judging.h"
#include "core/verify/summary_key.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;

// The digest is computed on the first call and kept in a function-local static, so each later call
// costs one reference return.
const Digest32& external_receipt_schema() {
  static const Digest32 id = model::schema_id("quillmar.result.external_receipt.v1");
  return id;
}
const Digest32& effect_confirmation_schema() {
  static const Digest32 id = model::schema_id("quillmar.result.effect_confirmation.v1");
  return id;
}

// The Request named is open and of this thread and space.
bool request_open(const Judging& j, const Digest32& request) {
  // The id must be in active_requests, and also still be in the index with the subject's thread
  // and space. Failing any of these counts as not open.
  if (!j.state.active_requests.contains(request)) return false;
  const model::Record* r = j.find(request);
  return r != nullptr && j.same_thread_and_space(*r);
}

bool single_cause_to(const Judging& j, const Digest32& target) {
  // True only for exactly one Cause ref, and that ref aims at `target`. No cause fails, and so do
  // two causes even when one of them matches.
  const auto causes = j.refs_of(RefType::Cause);
  return causes.size() == 1 && causes.front().target == target;
}

// One fewer open action for the request that `action` serves; no entry at zero.
void close_action(DerivedState& s, const Digest32& action) {
  // The action leaves open_actions even when it serves no request. Its request's count drops by
  // one and the entry is erased at zero, so the map holds only positive counts.
  s.open_actions.erase(action);
  const auto request = s.action_to_request.find(action);
  if (request == s.action_to_request.end()) return;
  if (auto count = s.request_open_action_count.find(request->second); count != s.request_open_action_count.end()) {
    if (--count->second == 0) s.request_open_action_count.erase(count);
  }
}

void note_replacement(DerivedState& s, const model::Record& r) {
  // Nothing is noted when the record replaces nothing.
  if (const auto replaced = replace_target(r)) s.replaced_records.insert(*replaced);
}

}  // namespace

// ---- Response ----

Judgement check_response(const Judging& j, const model::ResponseData& d) {
  // turn_index must equal the number of Responses already applied. For example, after two
  // Responses answered is 2, so only turn_index 2 is accepted. A counter already at the uint32
  // maximum rejects every further Response.
  if (!request_open(j, d.request_id)) return ReasonCode::RequestMissing;
  const auto turns = j.state.response_turns.find(d.request_id);
  const uint32_t answered = turns == j.state.response_turns.end() ? 0 : turns->second;
  if (d.turn_index != answered || answered == std::numeric_limits<uint32_t>::max()) return ReasonCode::InvalidPayload;
  // A closing Response needs the request to have no open actions and no active plan stored under
  // the request id.
  if (d.closes_request) {
    const auto open = j.state.request_open_action_count.find(d.request_id);
    if ((open != j.state.request_open_action_count.end() && open->second != 0) ||
        j.state.active_plans.contains(d.request_id)) {
      return ReasonCode::InvalidPayload;
    }
  }
  return kAccepted;
}

void apply_response(DerivedState& s, const model::Record&, const model::ResponseData& d) {
  // operator[] starts a first Response's count at 0, and the count stops at the maximum, which the
  // check then rejects.
  uint32_t& turns = s.response_turns[d.request_id];
  if (turns != std::numeric_limits<uint32_t>::max()) ++turns;
  if (d.closes_request) {
    // After closing, request_open fails, so later Responses to this request get RequestMissing.
    s.active_requests.erase(d.request_id);
    s.active_plans.erase(d.request_id);
  }
}

// ---- Result ----

Judgement check_result(const Judging& j, const model::ResultData& d) {
  // Artifact refs are checked first, so a bad list is reported even when the action is also
  // closed.
  if (d.artifacts && !source::is_valid_list(*d.artifacts)) return ReasonCode::ArtifactRefInvalid;
  if (!j.state.open_actions.contains(d.action_id)) return ReasonCode::ActionClosed;
  const model::Record* action = j.find(d.action_id);
  // An action that is gone from the index, or lies in another thread or space, is reported like a
  // closed one.
  if (action == nullptr || !j.same_thread_and_space(*action)) return ReasonCode::ActionClosed;
  const auto* a = j.read<model::ActionData>(d.action_id);
  if (a == nullptr) return ReasonCode::InvalidPayload;
  const bool external_receipt = j.subject.schema == external_receipt_schema();
  // External actions need the external receipt schema, a signature on the subject, and pinned keys
  // for its author; an author with no pinned keys gives SignatureInvalid. Any other action must
  // not use the external receipt schema.
  if (a->exec_mode == model::ExecMode::External) {
    if (!external_receipt) return ReasonCode::ExternalReceiptRequired;
    if (!j.subject.author.signature) return ReasonCode::SignatureMissing;
    if (j.rules.keys_of(j.subject.author.id) == nullptr) return ReasonCode::SignatureInvalid;
  } else if (external_receipt) {
    return ReasonCode::InvalidPayload;
  }
  // The Result must name its action as its single Cause.
  return single_cause_to(j, d.action_id) ? kAccepted : Judgement(ReasonCode::InvalidPayload);
}

// Results close the action and lower its request's open count, the same path an Action Refusal
// takes.
void apply_result(DerivedState& s, const model::Record&, const model::ResultData& d) { close_action(s, d.action_id); }

// ---- Summary ----

Judgement check_summary(const Judging& j, const model::SummaryData& d) {
  // The rules must allow the summary type, and at least one Use ref must be present.
  if (!j.rules.summary_type_allowed(d.summary_type)) return ReasonCode::InvalidPayload;
  if (j.refs_of(RefType::Use).empty()) return ReasonCode::InvalidPayload;
  return kAccepted;
}

void apply_summary(DerivedState& s, const model::Record& r, const model::SummaryData& d) {
  note_replacement(s, r);
  // A later Summary with the same summary_key overwrites the stored id, so each key keeps only its
  // newest Summary.
  s.active_summaries[summary_key(d)] = r.id;
}

// ---- Approval ----

Judgement check_approval(const Judging&, const model::ApprovalData& d) {
  // Exactly one of target_action and action_class must be set; both or neither is InvalidPayload.
  // An exact approval must also name an actor.
  if (d.target_action.has_value() == d.action_class.has_value()) return ReasonCode::InvalidPayload;
  if (d.target_action && !d.actor_id) return ReasonCode::InvalidPayload;
  return kAccepted;
}

void apply_approval(DerivedState& s, const model::Record& r, const model::ApprovalData& d) {
  note_replacement(s, r);
  if (d.target_action) {
    // Exact approvals are indexed both ways: approval to target, and target to approval. A later
    // approval for the same target replaces the earlier one in valid_approvals.
    s.exact_approval_index[r.id] = *d.target_action;
    s.valid_approvals[*d.target_action] = r.id;
  } else if (d.action_class) {
    // Class approvals are keyed by class, actor and scope; the actor may be absent from the key.
    ClassApprovalKey key{*d.action_class, d.actor_id, d.scope};
    s.class_approval_index[r.id] = key;
    s.class_approvals[std::move(key)] = r.id;
  }
}

// ---- Capability ----

void apply_capability(DerivedState& s, const model::Record& r, const model::CapabilityData& d) {
  note_replacement(s, r);
  // A later Capability with the same actor, class and scope becomes the active one for that key.
  CapabilityKey key{d.actor_id, d.action_class, d.scope};
  s.capability_index[r.id] = key;
  s.active_capabilities[std::move(key)] = r.id;
}

// ---- Usage ----

Judgement check_usage(const Judging& j, const model::UsageData& d) {
  // The reporter must be the subject's author. The used record only has to exist, while the
  // consuming record must be an accepted Refusal or Result of the same thread.
  if (d.actor != j.subject.author.id) return ReasonCode::InvalidPayload;
  if (j.find(d.used_record) == nullptr) return ReasonCode::InvalidPayload;
  const model::Record* consuming = j.find(d.consuming_record);
  if (consuming == nullptr || !j.state.accepted(d.consuming_record) ||
      (consuming->kind != RecordKind::Refusal && consuming->kind != RecordKind::Result) ||
      consuming->thread != j.subject.thread) {
    return ReasonCode::InvalidPayload;
  }
  const auto uses = j.refs_of(RefType::Use);
  // Exactly one Use ref, and it must point at the used record.
  if (uses.size() != 1 || uses.front().target != d.used_record) return ReasonCode::InvalidPayload;
  return kAccepted;
}

void apply_usage(DerivedState& s, const model::Record&, const model::UsageData& d) {
  // Counters are kept per pair of used record and role. An outcome outside the three cases changes
  // nothing.
  UsageCounters& c = s.usage_counts[UsageKey{d.used_record, d.role}];
  switch (d.outcome) {
    case model::UsageOutcome::Done: ++c.done; break;
    case model::UsageOutcome::NotDone: ++c.not_done; break;
    case model::UsageOutcome::NoChange: ++c.no_change; break;
  }
}

// ---- Refusal ----

Judgement check_refusal(const Judging& j, const model::RefusalData& d) {
  const model::Record* target = j.find(d.target_id);
  // A missing target gives RequestMissing whatever the target kind.
  if (target == nullptr) return ReasonCode::RequestMissing;
  switch (d.target_kind) {
    case model::RefusalTarget::Action:
      if (target->kind != RecordKind::Action) return ReasonCode::InvalidPayload;
      if (!j.state.open_actions.contains(d.target_id) || !j.same_thread_and_space(*target)) {
        return ReasonCode::ActionClosed;
      }
      break;
    case model::RefusalTarget::Request:
      if (target->kind != RecordKind::Request) return ReasonCode::InvalidPayload;
      if (!j.state.active_requests.contains(d.target_id) || !j.same_thread_and_space(*target)) {
        return ReasonCode::RequestMissing;
      }
      break;
    case model::RefusalTarget::VerifiedEffect:
      // Only an accepted Result written with the effect confirmation schema, in this thread and
      // space, can be refused as a verified effect.
      if (target->kind != RecordKind::Result || target->schema != effect_confirmation_schema() ||
          !j.state.accepted(d.target_id) || !j.same_thread_and_space(*target)) {
        return ReasonCode::InvalidPayload;
      }
      break;
  }
  // As with Results, the refused record must be the single Cause.
  return single_cause_to(j, d.target_id) ? kAccepted : Judgement(ReasonCode::InvalidPayload);
}

void apply_refusal(DerivedState& s, const model::Record&, const model::RefusalData& d) {
  switch (d.target_kind) {
    // An Action Refusal closes the action as a Result would, and a Request Refusal drops the
    // request and its plan as a closing Response does. A VerifiedEffect Refusal changes no state.
    case model::RefusalTarget::Action: close_action(s, d.target_id); break;
    case model::RefusalTarget::Request:
      s.active_requests.erase(d.target_id);
      s.active_plans.erase(d.target_id);
      break;
    case model::RefusalTarget::VerifiedEffect: break;
  }
}

}  // namespace quillmar::verify
