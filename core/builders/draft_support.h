// What every builder shares: the author bound by the rules, the draft's fixed fields, record ids
// taken from arguments, and the payload's canonical bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/log/log_writer.h"
#include "core/model/enums.h"
#include "core/model/payload.h"
#include "core/verify/rules.h"

namespace quillmar::builders {

// The author with the role the rules bind it to, or the "not registered" refusal.
[[nodiscard]] Result<model::Author> resolve_author(const verify::VerifierRules& rules, std::string_view author);

// A draft without payload or refs: the author, the space (which is also the thread: a writer
// records one thread, named after its space), the schema named and the kind.
log::RecordDraft empty_draft(const verify::VerifierRules& rules, model::Author author, std::string_view schema_name,
                             model::RecordKind kind);

// Stores the payload's canonical bytes in the draft, or fails with "invalid payload: {}".
[[nodiscard]] Status set_payload(log::RecordDraft& draft, const model::Payload& payload);

// Every id argument in the order given; the first that does not parse decides the failure.
[[nodiscard]] Result<std::vector<Digest32>> parse_record_ids(std::span<const std::string_view> texts);

// Adds one ref of `type` to each target, in order.
void add_refs(log::RecordDraft& draft, model::RefType type, std::span<const Digest32> targets);

// A failed check of a builder: the input is well-formed but refused.
[[nodiscard]] inline std::unexpected<Error> refuse(std::string message) {
  return fail(ErrorCode::Refused, std::move(message));
}
// An argument that does not read as what it must be (an id, a hash, a name from a fixed list).
[[nodiscard]] inline std::unexpected<Error> malformed(std::string message) {
  return fail(ErrorCode::Malformed, std::move(message));
}

}  // namespace quillmar::builders
