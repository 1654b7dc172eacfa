// `select`: a choice among considered candidates (or the choice of none), resting on evaluations,
// and optionally reaffirming an earlier Selection it replaces.
#include "core/builders/builders.h"
#include "core/builders/draft_support.h"

#include "core/model/record_id_argument.h"

namespace quillmar::builders {

Result<log::RecordDraft> build_selection(const LogView& log, const SelectArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  if (args.consider.empty()) return refuse("consider requires at least one candidate id");
  auto considered = parse_record_ids(args.consider);
  if (!considered) return std::unexpected(considered.error());
  if (args.none == args.choose.has_value()) return refuse("exactly one of choose or none=True is required");

  log::RecordDraft d =
      empty_draft(log.rules, std::move(*author), "quillmar.selection.v1", model::RecordKind::Selection);
  model::SelectionData data;
  data.objective = std::string(args.objective);
  data.considered = std::move(*considered);
  if (args.rationale) data.rationale = std::string(*args.rationale);
  // The considered candidates are named in the payload only: what the selection rests on is the
  // chosen candidates it requires and the evaluations it uses. Choosing none rests on nothing.
  if (args.choose) {
    auto chosen = parse_record_ids(*args.choose);
    if (!chosen) return std::unexpected(chosen.error());
    add_refs(d, model::RefType::Require, *chosen);
    if (!args.uses_eval) return refuse("choose requires uses_eval with at least one evaluation");
    if (args.uses_eval->empty()) return refuse("uses_eval requires at least one evaluation");
    auto evaluations = parse_record_ids(*args.uses_eval);
    if (!evaluations) return std::unexpected(evaluations.error());
    add_refs(d, model::RefType::Use, *evaluations);
    data.selected = std::move(*chosen);
  }
  if (args.replaces) {
    auto replaced = model::parse_record_id_argument(*args.replaces);
    if (!replaced) return std::unexpected(replaced.error());
    d.refs.push_back({model::RefType::Replace, *replaced});
  }
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  return d;
}

}  // namespace quillmar::builders
