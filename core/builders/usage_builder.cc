// `usage`: that a record was used, in a role, by the Result or Refusal that consumed it, and what
// the use achieved. The actor is the author.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/model/record_id_argument.h"

namespace quillmar::builders {

// Checks run in this order and the first failure is returned: author, used record, consuming
// record, role, outcome. The used record may be of any kind and need not be accepted.
Result<log::RecordDraft> build_usage(const LogView& log, const UsageArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto used = record_argument(log, "used_record", args.used_record);
  if (!used) return std::unexpected(used.error());
  auto consuming = model::parse_record_id_argument(args.consuming_record);
  if (!consuming) return std::unexpected(consuming.error());
  // The id is refused only when both lookups fail. An accepted Request id, for example, fails
  // both.
  if (accepted_record(log, *consuming, model::RecordKind::Result) == nullptr &&
      accepted_record(log, *consuming, model::RecordKind::Refusal) == nullptr) {
    return not_accepted("consuming_record", args.consuming_record, "Result or Refusal");
  }
  if (auto st = non_empty("role", args.role); !st) return std::unexpected(st.error());
  auto outcome = enum_argument<model::UsageOutcome>("outcome", args.outcome);
  if (!outcome) return std::unexpected(outcome.error());

  model::UsageData data;
  data.actor = author->id;
  data.used_record = (*used)->id;
  data.consuming_record = *consuming;
  data.role = std::string(args.role);
  data.outcome = *outcome;
  // The author is moved only here, after its id was copied into the payload.
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.usage.v1", model::RecordKind::Usage);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  // The payload is set before the references. Use points at the used record and Cause at the
  // consuming one.
  d.refs.push_back({model::RefType::Use, data.used_record});
  d.refs.push_back({model::RefType::Cause, data.consuming_record});
  return d;
}

}  // namespace quillmar::builders
