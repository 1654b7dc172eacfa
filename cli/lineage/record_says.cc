/*
 * Turns a record into one line of plain text. payload_of looks up the record's schema and reads
 * its data bytes as a payload, giving nothing when the schema is unknown or the read fails.
 * record_says hands that payload to Says through std::visit, and the overload for the payload's
 * type builds the line from its fields. short_hex supplies the short lowercase hex prefix that
 * these lines use to name other records.
 */
#include "cli/lineage/record_says.h"

#include "core/crypto/digest.h"
#include "core/model/schema.h"

namespace quillmar::cli::lineage {
namespace {

using json::name;

// Empty when there is no expiry; otherwise the text carries its own leading space, so callers
// append it directly, e.g. expiry 90 gives " until time 90".
std::string until(const std::optional<uint64_t>& expiry) {
  return expiry ? " until time " + std::to_string(*expiry) : std::string();
}

// The visitor for std::visit: there is one call operator per payload type, and each returns the
// whole text, never shortened.
struct Says {
  std::string operator()(const model::RequestData& d) const { return d.objective; }
  std::string operator()(const model::RequirementData& d) const { return d.key + ": " + d.description; }
  std::string operator()(const model::CandidateData& d) const {
    std::string out(name(d.basis));
    if (d.note) out += ": " + *d.note;
    return out;
  }
  std::string operator()(const model::EvaluationData& d) const {
    return d.criterion + ": " + model::outcome_label(d.outcome);
  }
  std::string operator()(const model::EvaluationDataV2& d) const {
    return d.criterion + ": " + model::outcome_label(d.outcome);
  }
  std::string operator()(const model::SelectionData& d) const {
    // A present selection list is counted even when empty ("chose 0"); only an absent list reads
    // "chose none".
    std::string out =
        d.objective + ": " + (d.selected ? "chose " + std::to_string(d.selected->size()) : std::string("chose none"));
    // The rationale, when given, goes after the rest in parentheses.
    if (d.rationale) out.append(" (").append(*d.rationale).push_back(')');
    return out;
  }
  std::string operator()(const model::RetractionData& d) const {
    return "retracts " + short_hex(d.target_id) + ": " + d.reason;
  }
  std::string operator()(const model::VerdictData& d) const {
    std::string out(name(d.result));
    // The reason follows the result after a single space, with no colon.
    if (d.reason) out += " " + std::string(name(*d.reason));
    return out;
  }
  std::string operator()(const model::ActionData& d) const {
    return d.action_class + " (" + std::string(name(d.exec_mode)) + ")";
  }
  std::string operator()(const model::ResponseData& d) const {
    return "turn " + std::to_string(d.turn_index) + (d.closes_request ? ", closing: " : ": ") + d.content;
  }
  std::string operator()(const model::ResultData& d) const { return std::string(name(d.status)) + ": " + d.output; }
  std::string operator()(const model::SummaryData& d) const {
    return std::string(name(d.summary_type)) + " about " + short_hex(d.subject);
  }
  std::string operator()(const model::ApprovalData& d) const {
    // A specific target action is named by its short hex id; otherwise the text names the action
    // class, or says "any action" when no class is given.
    std::string out = d.target_action ? "approves action " + short_hex(*d.target_action)
                                      : "approves " + d.action_class.value_or("any action");
    if (d.actor_id) out += " for " + *d.actor_id;
    return out + until(d.expiry);
  }
  std::string operator()(const model::CapabilityData& d) const {
    return std::string(name(d.mode)) + " " + d.action_class + " for " + d.actor_id + until(d.expiry);
  }
  std::string operator()(const model::UsageData& d) const {
    return d.actor + " used " + short_hex(d.used_record) + " as " + d.role + ": " + std::string(name(d.outcome));
  }
  std::string operator()(const model::RefusalData& d) const {
    std::string out = "refuses " + std::string(name(d.target_kind)) + " " + short_hex(d.target_id);
    if (d.reason_code) out += ": " + std::string(name(*d.reason_code));
    return out;
  }
  std::string operator()(const model::PlanData& d) const {
    // Singular "task" only for exactly one; zero and many take "tasks".
    return std::to_string(d.tasks.size()) + (d.tasks.size() == 1 ? " task, " : " tasks, ") + std::string(name(d.status));
  }
};

}  // namespace

std::string record_says(const model::Payload& payload) { return std::visit(Says{}, payload); }

// substr clamps its count, so asking for more digits than the hex has returns the whole id.
std::string short_hex(const Digest32& id, size_t digits) { return crypto::to_lower_hex(id).substr(0, digits); }

std::optional<model::Payload> payload_of(const model::Record& r) {
  const model::SchemaInfo* schema = model::find_schema(r.schema);
  // Unknown schema: the record cannot be read at all, so callers skip it or fall back.
  if (schema == nullptr) return std::nullopt;
  auto read = model::read_payload(schema->payload,
                                  std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size()));
  if (!read) return std::nullopt;
  // The payload is moved out of the read result rather than copied.
  return std::move(*read);
}

}  // namespace quillmar::cli::lineage
