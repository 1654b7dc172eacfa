// `request`: what a person asked for, in their words, scoped to the writer's space.
#include "core/builders/builders.h"
#include "core/builders/draft_support.h"

namespace quillmar::builders {

Result<log::RecordDraft> build_request(const LogView& log, const RequestArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.request.v1", model::RecordKind::Request);
  // A writer records one thread, so the scope is its space; it attaches nothing and refines no
  // earlier request.
  model::RequestData data;
  data.objective = std::string(args.objective);
  data.scope = log.rules.space;
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  return d;
}

}  // namespace quillmar::builders
