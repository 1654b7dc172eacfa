// `approval`: allows actions under a capability that asks for one. A class approval covers a class
// of actions in a scope, for one actor or for any; an exact approval covers one action, named by
// its action digest before the action is recorded (the author id and the Action payload, hashed).
// The caller describes that action with the arguments `action` will be given, and the digest is
// computed here exactly as the verifier computes it; or gives the digest itself with the actor.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/crypto/digest.h"
#include "core/verify/approval_digest.h"

namespace quillmar::builders {
namespace {

// The described action's arguments, each required one present.
Result<ActionArgs> approved_action(const ApprovedActionFields& f) {
  if (f.unknown_key) return malformed("action has unknown key " + json::quoted(*f.unknown_key));
  const std::pair<std::string_view, bool> required[] = {
      {"author", f.author.has_value()},
      {"request", f.request.has_value()},
      {"action_class", f.action_class.has_value()},
      {"params", f.params.has_value()},
  };
  for (const auto& [key, given] : required) {
    if (!given) return malformed("action requires " + std::string(key));
  }
  ActionArgs a;
  a.author = *f.author;
  a.request = *f.request;
  a.action_class = *f.action_class;
  a.params = *f.params;
  a.scope = f.scope;
  if (f.exec_mode) a.exec_mode = *f.exec_mode;
  return a;
}

// What an exact approval approves: the digest, the actor it is for and its scope.
struct ExactTarget {
  Digest32 digest{};
  std::string actor;
  Digest32 scope{};
};

Result<ExactTarget> exact_target(const LogView& log, const ApprovalArgs& args) {
  if (const auto* digest_text = std::get_if<std::string_view>(&*args.action)) {
    auto digest = crypto::parse_lower_hex32(*digest_text);
    if (!digest) return malformed("invalid action digest " + json::quoted(*digest_text) + " (expected 64 hex chars)");
    if (!args.actor) return refuse("an approval of an action digest requires actor (the action's author)");
    if (auto st = acting_actor(log, *args.actor); !st) return std::unexpected(st.error());
    auto scope = scope_argument(log, args.scope);
    if (!scope) return std::unexpected(scope.error());
    return ExactTarget{*digest, std::string(*args.actor), *scope};
  }
  // The actor and scope of an approval of a described action are the action's own.
  if (args.actor || args.scope) return refuse("actor and scope are the approved action's: leave them out");
  auto action = approved_action(std::get<ApprovedActionFields>(*args.action));
  if (!action) return std::unexpected(action.error());
  if (auto st = acting_actor(log, action->author); !st) return std::unexpected(st.error());
  auto payload = action_payload(log, *action);
  if (!payload) return std::unexpected(payload.error());
  auto digest = verify::action_digest(action->author, *payload);
  if (!digest) return fail(digest.error().code, "invalid payload: " + digest.error().message);
  return ExactTarget{*digest, std::string(action->author), payload->scope};
}

}  // namespace

Result<log::RecordDraft> build_approval(const LogView& log, const ApprovalArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  if (args.action_class.has_value() == args.action.has_value()) {
    return refuse("exactly one of action_class or action is required");
  }

  model::ApprovalData data;
  data.expiry = args.expiry;
  std::optional<Digest32> replaced;
  if (args.action) {
    auto target = exact_target(log, args);
    if (!target) return std::unexpected(target.error());
    data.target_action = target->digest;
    data.actor_id = target->actor;
    data.scope = target->scope;
    // A live approval of the same action in the same scope is restated.
    if (const auto live = log.state.valid_approvals.find(target->digest); live != log.state.valid_approvals.end()) {
      const model::Record* r = log.log.find(live->second);
      const auto previous = r ? payload_of<model::ApprovalData>(*r) : std::nullopt;
      if (previous && previous->scope == data.scope) replaced = live->second;
    }
  } else {
    if (auto st = non_empty("action_class", *args.action_class); !st) return std::unexpected(st.error());
    if (args.actor) {
      if (auto st = acting_actor(log, *args.actor); !st) return std::unexpected(st.error());
    }
    auto scope = scope_argument(log, args.scope);
    if (!scope) return std::unexpected(scope.error());
    data.action_class = std::string(*args.action_class);
    if (args.actor) data.actor_id = std::string(*args.actor);
    data.scope = *scope;
    const auto live = log.state.class_approvals.find({*data.action_class, data.actor_id, data.scope});
    if (live != log.state.class_approvals.end()) replaced = live->second;
  }
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.approval.v1", model::RecordKind::Approval);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  replace_live(d, replaced);
  return d;
}

}  // namespace quillmar::builders
