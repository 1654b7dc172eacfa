// `summary`: a claim about a record of the log (a procedure, a pattern, a lesson, a snapshot of
// state), resting on the records it uses: the subject itself unless others are named.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/verify/summary_key.h"

namespace quillmar::builders {

Result<log::RecordDraft> build_summary(const LogView& log, const SummaryArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto subject = record_argument(log, "subject", args.subject);
  if (!subject) return std::unexpected(subject.error());
  auto type = enum_argument<model::SummaryType>("summary_type", args.summary_type);
  if (!type) return std::unexpected(type.error());
  if (!log.rules.summary_type_allowed(*type)) {
    return refuse("summary_type " + json::quoted(args.summary_type) +
                  " is not in the rules' allowed_summary_types");
  }
  auto scope = scope_argument(log, args.scope);
  if (!scope) return std::unexpected(scope.error());
  std::vector<Digest32> uses{(*subject)->id};
  if (args.uses) {
    if (args.uses->empty()) return refuse("uses requires at least one id: a summary rests on the records it uses");
    auto ids = parse_record_ids(*args.uses);
    if (!ids) return std::unexpected(ids.error());
    uses = std::move(*ids);
  }

  model::SummaryData data;
  data.summary_type = *type;
  data.subject = (*subject)->id;
  data.scope = *scope;
  data.claim_payload.assign(args.claim.begin(), args.claim.end());
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.summary.v1", model::RecordKind::Summary);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  add_refs(d, model::RefType::Use, uses);
  // A later summary of the same type, subject and scope takes the key over: it says so.
  if (const auto live = log.state.active_summaries.find(verify::summary_key(data)); live != log.state.active_summaries.end()) {
    replace_live(d, live->second);
  }
  return d;
}

}  // namespace quillmar::builders
