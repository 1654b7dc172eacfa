// `capability`: grants a Provider a class of action in a scope, to be taken on its own ("Auto"),
// with an approval ("Ask"), or never ("Deny"), until an optional expiry in logical time.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

namespace quillmar::builders {

Result<log::RecordDraft> build_capability(const LogView& log, const CapabilityArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  if (auto st = acting_actor(log, args.actor); !st) return std::unexpected(st.error());
  if (auto st = non_empty("action_class", args.action_class); !st) return std::unexpected(st.error());
  auto scope = scope_argument(log, args.scope);
  if (!scope) return std::unexpected(scope.error());
  auto mode = enum_argument<model::CapabilityMode>("mode", args.mode);
  if (!mode) return std::unexpected(mode.error());

  model::CapabilityData data;
  data.actor_id = std::string(args.actor);
  data.action_class = std::string(args.action_class);
  data.scope = *scope;
  data.mode = *mode;
  data.expiry = args.expiry;
  log::RecordDraft d =
      empty_draft(log.rules, std::move(*author), "quillmar.capability.v1", model::RecordKind::Capability);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  // A later capability of the same actor, class and scope takes the key over: it says so.
  const auto live = log.state.active_capabilities.find({data.actor_id, data.action_class, data.scope});
  if (live != log.state.active_capabilities.end()) replace_live(d, live->second);
  return d;
}

}  // namespace quillmar::builders
