// `retract`: asserts that a committed record's content is wrong. Whether this author may retract
// that target is the verifier's decision; a refused retraction is still committed, and rejected.
#include "core/builders/builders.h"
#include "core/builders/draft_support.h"

#include "core/model/record_id_argument.h"

namespace quillmar::builders {

Result<log::RecordDraft> build_retraction(const LogView& log, const RetractArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto target = model::parse_record_id_argument(args.target);
  if (!target) return std::unexpected(target.error());
  log::RecordDraft d =
      empty_draft(log.rules, std::move(*author), "quillmar.retraction.v1", model::RecordKind::Retraction);
  if (auto st = set_payload(d, model::RetractionData{*target, std::string(args.reason)}); !st) {
    return std::unexpected(st.error());
  }
  d.refs.push_back({model::RefType::Cause, *target});
  return d;
}

}  // namespace quillmar::builders
