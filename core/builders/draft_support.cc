/*
 * These are the helpers each builder uses to start and fill a draft. resolve_author binds the name
 * to the role the rules give it. empty_draft then sets the fixed fields, set_payload adds the
 * canonical bytes, and parse_record_ids and add_refs turn id arguments into refs. When set_payload
 * fails, it returns before writing, so the draft's data is left as it was.
 */
#include "core/builders/draft_support.h"

#include <utility>

#include "core/json/quoted.h"
#include "core/model/record_id_argument.h"
#include "core/model/schema.h"

namespace quillmar::builders {

Result<model::Author> resolve_author(const verify::VerifierRules& rules, std::string_view author) {
  auto role = rules.role_of(author);
  // A name missing from the rules is a refusal, not a malformed argument.
  if (!role) return refuse("author " + json::quoted(author) + " is not registered in the rules' author_roles");
  return model::Author{std::string(author), *role, std::nullopt};
}

log::RecordDraft empty_draft(const verify::VerifierRules& rules, model::Author author, std::string_view schema_name,
                             model::RecordKind kind) {
  log::RecordDraft d;
  d.author = std::move(author);
  d.space = rules.space;
  d.thread = rules.space;
  d.schema = model::schema_id(schema_name);
  d.kind = kind;
  return d;
}

Status set_payload(log::RecordDraft& draft, const model::Payload& payload) {
  auto bytes = model::payload_bytes(payload);
  if (!bytes) return fail(bytes.error().code, "invalid payload: " + bytes.error().message);
  draft.data.assign(bytes->begin(), bytes->end());
  return {};
}

// Duplicates are kept, and the ids parsed before the first failure are discarded with the vector.
Result<std::vector<Digest32>> parse_record_ids(std::span<const std::string_view> texts) {
  std::vector<Digest32> ids;
  ids.reserve(texts.size());
  for (std::string_view text : texts) {
    auto id = model::parse_record_id_argument(text);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

void add_refs(log::RecordDraft& draft, model::RefType type, std::span<const Digest32> targets) {
  for (const Digest32& target : targets) draft.refs.push_back({type, target});
}

}  // namespace quillmar::builders
