/*
 * Helpers the run builders share for turning text arguments into checked values against a LogView.
 * Each returns either the value or a worded error, and the builders pass that error on unchanged.
 * action_payload chains the others: request_argument (itself built on accepted_record, payload_of
 * and not_accepted), then non_empty, scope_argument and enum_argument. The first failure in that
 * order is the one reported. Only replace_live changes anything, and what it changes is the draft
 * it is given.
 */
#include "core/builders/run_support.h"

#include "core/crypto/digest.h"
#include "core/model/record_id_argument.h"

namespace quillmar::builders {

Result<Digest32> scope_argument(const LogView& log, std::optional<std::string_view> scope) {
  // An omitted scope means the rules' space. Given text must be exactly 64 lowercase hex
  // characters, so an uppercase digest is malformed.
  if (!scope) return log.rules.space;
  auto parsed = crypto::parse_lower_hex32(*scope);
  if (!parsed) return malformed("invalid scope " + json::quoted(*scope) + " (expected 64 hex chars)");
  return *parsed;
}

Status non_empty(std::string_view what, std::string_view value) {
  if (value.empty()) return refuse(std::string(what) + " must be non-empty");
  return {};
}

const model::Record* accepted_record(const LogView& log, const Digest32& id, model::RecordKind kind) {
  const model::Record* r = log.log.find(id);
  // A missing record, the wrong kind and a record not yet accepted all give nullptr, so callers
  // cannot tell which case failed.
  if (r == nullptr || r->kind != kind || !log.state.accepted(id)) return nullptr;
  return r;
}

std::unexpected<Error> not_accepted(std::string_view what, std::string_view id_text, std::string_view kind) {
  return refuse(std::string(what) + " " + json::quoted(id_text) + " is not an accepted " + std::string(kind) +
                " in this log");
}

Result<const model::Record*> record_argument(const LogView& log, std::string_view what, std::string_view id_text) {
  auto id = model::parse_record_id_argument(id_text);
  if (!id) return std::unexpected(id.error());
  const model::Record* r = log.log.find(*id);
  // Unlike accepted_record, this lookup checks neither kind nor acceptance.
  if (r == nullptr) return refuse(std::string(what) + " " + json::quoted(id_text) + " is not a record of this log");
  return r;
}

Result<NamedRequest> request_argument(const LogView& log, std::string_view id_text) {
  auto id = model::parse_record_id_argument(id_text);
  if (!id) return std::unexpected(id.error());
  const model::Record* r = accepted_record(log, *id, model::RecordKind::Request);
  std::optional<model::RequestData> data;
  // An accepted Request whose payload does not read as RequestData is refused with the same
  // message as an unknown id.
  if (r != nullptr) data = payload_of<model::RequestData>(*r);
  if (!data) return not_accepted("request", id_text, "Request");
  return NamedRequest{*id, std::move(*data)};
}

Status acting_actor(const LogView& log, std::string_view actor) {
  auto role = log.rules.role_of(actor);
  if (!role) return refuse("actor " + json::quoted(actor) + " is not registered in the rules' author_roles");
  // A registered actor of any role other than Provider is refused, and the message names that
  // role.
  if (*role != model::AuthorRole::Provider) {
    return refuse("actor " + json::quoted(actor) + " has role " + std::string(model::name(*role)) +
                  ", which cannot author an Action");
  }
  return {};
}

Result<model::ActionData> action_payload(const LogView& log, const ActionArgs& args) {
  auto request = request_argument(log, args.request);
  if (!request) return std::unexpected(request.error());
  if (auto st = non_empty("action_class", args.action_class); !st) return std::unexpected(st.error());
  // An action works in the scope of the request it serves; any other could never be admitted.
  if (args.scope) {
    // The scope is parsed before it is compared, so bad hex is reported as malformed rather than
    // as a mismatch. When no scope is given, the request's own scope is used.
    auto scope = scope_argument(log, args.scope);
    if (!scope) return std::unexpected(scope.error());
    if (*scope != request->data.scope) {
      return refuse("scope " + json::quoted(*args.scope) + " differs from the scope of request " +
                    json::quoted(args.request));
    }
  }
  auto mode = enum_argument<model::ExecMode>("exec_mode", args.exec_mode);
  if (!mode) return std::unexpected(mode.error());
  model::ActionData data;
  data.request_id = request->id;
  data.action_class = std::string(args.action_class);
  data.scope = request->data.scope;
  data.exec_mode = *mode;
  data.params = args.params;
  return data;
}

void replace_live(log::RecordDraft& draft, const std::optional<Digest32>& replaced) {
  // Does nothing when no record is replaced. When there is one, the Replace reference is appended
  // after any references already on the draft.
  if (replaced) draft.refs.push_back({model::RefType::Replace, *replaced});
}

}  // namespace quillmar::builders
