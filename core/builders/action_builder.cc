// `action`: work a Provider does for an open Request. Its authority is found in the log as it
// stands, the way the verifier will look for it: the live Capability of this author, class and
// scope, and under a capability that asks for one, the approval that covers this very action
// (exact, then for the class and this actor, then for the class and any actor). Whatever is found
// is required; what is missing, denied or expired is left for the verifier to reject.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/verify/approval_digest.h"

namespace quillmar::builders {
namespace {

using model::RefType;

// The live class approval of `key`, expired or not: the verifier stops at it either way.
std::optional<Digest32> class_approval(const LogView& log, const verify::ClassApprovalKey& key) {
  const auto entry = log.state.class_approvals.find(key);
  if (entry == log.state.class_approvals.end() || !log.state.live(entry->second)) return std::nullopt;
  return entry->second;
}

// The approval that covers the action at the time it will be committed, if any.
std::optional<Digest32> covering_approval(const LogView& log, std::string_view author, const model::ActionData& d) {
  if (const auto digest = verify::action_digest(author, d)) {
    const auto entry = log.state.valid_approvals.find(*digest);
    if (entry != log.state.valid_approvals.end() && log.state.live(entry->second)) {
      const model::Record* r = log.log.find(entry->second);
      const auto a = r ? payload_of<model::ApprovalData>(*r) : std::nullopt;
      if (a && a->actor_id == author && a->scope == d.scope && (!a->expiry || *a->expiry > log.log.next_time())) {
        return entry->second;
      }
    }
  }
  if (auto mine = class_approval(log, {d.action_class, std::string(author), d.scope})) return mine;
  return class_approval(log, {d.action_class, std::nullopt, d.scope});
}

void add_authority(const LogView& log, std::string_view author, const model::ActionData& d, log::RecordDraft& draft) {
  const auto entry = log.state.active_capabilities.find({std::string(author), d.action_class, d.scope});
  // A capability that is not live cannot be required: the verifier finds it missing.
  if (entry == log.state.active_capabilities.end() || !log.state.live(entry->second)) return;
  const Digest32 capability = entry->second;
  draft.refs.push_back({RefType::Require, capability});
  const model::Record* r = log.log.find(capability);
  const auto c = r ? payload_of<model::CapabilityData>(*r) : std::nullopt;
  if (!c || c->mode != model::CapabilityMode::Ask) return;
  if (auto approval = covering_approval(log, author, d)) draft.refs.push_back({RefType::Require, *approval});
}

}  // namespace

Result<log::RecordDraft> build_action(const LogView& log, const ActionArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto data = action_payload(log, args);
  if (!data) return std::unexpected(data.error());
  log::RecordDraft d = empty_draft(log.rules, *author, "quillmar.action.v1", model::RecordKind::Action);
  if (auto st = set_payload(d, *data); !st) return std::unexpected(st.error());
  d.refs.push_back({RefType::Cause, data->request_id});
  add_authority(log, author->id, *data, d);
  return d;
}

}  // namespace quillmar::builders
