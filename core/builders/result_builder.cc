// `result`: how an action ended, by the Executor that ran it. The schema follows the action's
// execution mode: an External action's result is an external receipt, which the verifier admits
// only signed by an author whose keys the rules pin, so it is refused here without either.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/model/record_id_argument.h"

namespace quillmar::builders {

Status external_result_author(const verify::VerifierRules& rules, std::string_view author, bool has_signer) {
  if (!has_signer) {
    return refuse("the result of an External action requires a signer for " + json::quoted(author) +
                  ": pass signers={...} to Writer");
  }
  if (rules.keys_of(author) == nullptr) {
    return refuse("the result of an External action must come from a pinned author: " + json::quoted(author) +
                  " has no key in the rules' author_keys");
  }
  return {};
}

Result<log::RecordDraft> build_result(const LogView& log, const ResultArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto action_id = model::parse_record_id_argument(args.action);
  if (!action_id) return std::unexpected(action_id.error());
  const model::Record* action_record = accepted_record(log, *action_id, model::RecordKind::Action);
  const auto action = action_record ? payload_of<model::ActionData>(*action_record) : std::nullopt;
  if (!action) return not_accepted("action", args.action, "Action");
  auto status = enum_argument<model::ResultStatus>("status", args.status);
  if (!status) return std::unexpected(status.error());
  std::optional<std::vector<model::ArtifactRef>> artifacts;
  if (args.artifacts) {
    auto parsed = source::parse_artifacts(*args.artifacts);
    if (!parsed) return std::unexpected(parsed.error());
    artifacts = std::move(*parsed);
  }
  const bool external = action->exec_mode == model::ExecMode::External;
  if (external) {
    if (auto st = external_result_author(log.rules, args.author, args.author_has_signer); !st) {
      return std::unexpected(st.error());
    }
  }

  model::ResultData data;
  data.action_id = *action_id;
  data.status = *status;
  data.output = std::string(args.output);
  data.artifacts = std::move(artifacts);
  const std::string_view schema = external ? "quillmar.result.external_receipt.v1" : "quillmar.result.v1";
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), schema, model::RecordKind::Result);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  d.refs.push_back({model::RefType::Cause, *action_id});
  return d;
}

}  // namespace quillmar::builders
