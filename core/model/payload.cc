// Schema lookup, the canonical check and the evaluation view.
#include "core/model/payload.h"

#include "core/model/schema.h"

namespace quillmar::model {

// A word outcome gives its JSON spelling; a score gives value and scale as decimal integers, so
// value 125 with scale 2 gives "scored 125e-2".
std::string outcome_label(const EvaluationOutcome& outcome) {
  if (const auto* word = std::get_if<OutcomeWord>(&outcome)) return std::string(name(*word));
  const auto& s = std::get<ScoredValue>(outcome);
  return "scored " + std::to_string(s.value) + "e-" + std::to_string(s.scale);
}

// An unknown name yields nullopt rather than an error.
std::optional<PayloadType> payload_type_of(std::string_view schema) {
  const SchemaInfo* s = find_schema_by_name(schema);
  if (s == nullptr) return std::nullopt;
  return s->payload;
}

std::optional<std::string_view> schema_name(const Digest32& schema_id) {
  const SchemaInfo* s = find_schema(schema_id);
  if (s == nullptr) return std::nullopt;
  return s->name;
}

Result<Payload> check_payload(const Digest32& schema_id, std::span<const uint8_t> data) {
  const SchemaInfo* schema = find_schema(schema_id);
  if (schema == nullptr) return fail(ErrorCode::Unknown, "unknown schema");
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  auto payload = read_payload(schema->payload, bytes);
  // A read failure is passed back with its error as is, so unreadable bytes never reach the
  // write-back and compare.
  if (!payload) return payload;
  // Written back into a per-thread buffer: this runs for every record of every replay.
  thread_local std::string buffer;
  // The thread_local buffer still holds the previous call's bytes, so it must be cleared before
  // writing or the compare would see them as a prefix.
  buffer.clear();
  json::CanonicalWriter w(buffer);
  write_payload(w, *payload);
  // A writer failure is returned before the compare, since the buffer may then hold only part of
  // the bytes.
  if (auto s = w.status(); !s) return std::unexpected(std::move(s.error()));
  // Exact byte equality: any whitespace, member order or number spelling that differs from the
  // writer's output is rejected.
  if (buffer != bytes) return fail(ErrorCode::NotCanonical, "payload bytes are not canonical");
  return payload;
}

std::optional<EvaluationView> evaluation_view(const Record& record) {
  const SchemaInfo* schema = find_schema(record.schema);
  if (schema == nullptr || (schema->payload != PayloadType::Evaluation && schema->payload != PayloadType::EvaluationV2)) {
    return std::nullopt;
  }
  auto payload = read_payload(schema->payload, std::string_view(reinterpret_cast<const char*>(record.data.data()),
                                                      record.data.size()));
  // Unreadable data gives nullopt; unlike check_payload, the bytes are not compared with their
  // canonical form here.
  if (!payload) return std::nullopt;
  return std::visit(
      [](auto& p) -> std::optional<EvaluationView> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, EvaluationData> || std::is_same_v<T, EvaluationDataV2>) {
          // The criterion is moved out because the payload is a local that is dropped right after.
          return EvaluationView{p.candidate, std::move(p.criterion), outcome_label(p.outcome)};
        } else {
          return std::nullopt;
        }
      },
      *payload);
}

}  // namespace quillmar::model
