// Schema lookup, the canonical check and the evaluation view.
#include "core/model/payload.h"

#include "core/model/schema.h"

namespace quillmar::model {

std::string outcome_label(const EvaluationOutcome& outcome) {
  if (const auto* word = std::get_if<OutcomeWord>(&outcome)) return std::string(name(*word));
  const auto& s = std::get<ScoredValue>(outcome);
  return "scored " + std::to_string(s.value) + "e-" + std::to_string(s.scale);
}

std::optional<PayloadType> payload_type_of(std::string_view schema) {
  struct Entry {
    std::string_view name;
    PayloadType type;
  };
  static constexpr Entry kTable[] = {
      {"quillmar.request.v1", PayloadType::Request},
      {"quillmar.action.v1", PayloadType::Action},
      {"quillmar.response.v1", PayloadType::Response},
      {"quillmar.result.v1", PayloadType::Result},
      {"quillmar.result.external_receipt.v1", PayloadType::Result},
      {"quillmar.result.effect_confirmation.v1", PayloadType::Result},
      {"quillmar.summary.v1", PayloadType::Summary},
      {"quillmar.approval.v1", PayloadType::Approval},
      {"quillmar.capability.v1", PayloadType::Capability},
      {"quillmar.usage.v1", PayloadType::Usage},
      {"quillmar.refusal.v1", PayloadType::Refusal},
      {"quillmar.verdict.v1", PayloadType::Verdict},
      {"quillmar.plan.v1", PayloadType::Plan},
      {"quillmar.retraction.v1", PayloadType::Retraction},
      {"quillmar.candidate.v1", PayloadType::Candidate},
      {"quillmar.evaluation.v1", PayloadType::Evaluation},
      {"quillmar.evaluation.v2", PayloadType::EvaluationV2},
      {"quillmar.evaluation.attested.v1", PayloadType::EvaluationV2},
      {"quillmar.selection.v1", PayloadType::Selection},
      {"quillmar.requirement.v1", PayloadType::Requirement},
  };
  for (const Entry& e : kTable) {
    if (e.name == schema) return e.type;
  }
  return std::nullopt;
}

std::optional<std::string_view> schema_name(const Digest32& schema_id) {
  const SchemaInfo* s = find_schema(schema_id);
  if (s == nullptr) return std::nullopt;
  return s->name;
}

PayloadCheckResult check_payload(const Digest32& schema_id, std::span<const uint8_t> data) {
  auto name = schema_name(schema_id);
  auto type = name ? payload_type_of(*name) : std::nullopt;
  if (!type) return {PayloadCheck::UnknownSchema, std::nullopt, {}};
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  auto payload = read_payload(*type, bytes);
  if (!payload) return {PayloadCheck::Invalid, std::nullopt, payload.error().message};
  // Written back into a per-thread buffer: this runs for every record of every replay.
  thread_local std::string buffer;
  buffer.clear();
  CanonicalWriter w(buffer);
  write_payload(w, *payload);
  if (auto s = w.status(); !s) return {PayloadCheck::Invalid, std::nullopt, s.error().message};
  if (buffer != bytes) return {PayloadCheck::Invalid, std::nullopt, "payload bytes are not canonical"};
  return {PayloadCheck::Ok, std::move(*payload), {}};
}

std::optional<EvaluationView> evaluation_view(const Record& record) {
  auto name = schema_name(record.schema);
  auto type = name ? payload_type_of(*name) : std::nullopt;
  if (!type || (*type != PayloadType::Evaluation && *type != PayloadType::EvaluationV2)) return std::nullopt;
  auto payload = read_payload(*type, std::string_view(reinterpret_cast<const char*>(record.data.data()),
                                                      record.data.size()));
  if (!payload) return std::nullopt;
  return std::visit(
      [](auto& p) -> std::optional<EvaluationView> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, EvaluationData> || std::is_same_v<T, EvaluationDataV2>) {
          return EvaluationView{p.candidate, std::move(p.criterion), outcome_label(p.outcome)};
        } else {
          return std::nullopt;
        }
      },
      *payload);
}

}  // namespace quillmar::model
