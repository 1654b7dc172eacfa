// The queries by name.
#include "core/queries/queries.h"

namespace quillmar::queries {

// Frontier takes no argument and Selected takes an objective; every other name, through the
// default, takes a record id.
ArgumentKind argument_kind(QueryName name) {
  switch (name) {
    case QueryName::Frontier: return ArgumentKind::None;
    case QueryName::Selected: return ArgumentKind::Objective;
    default: return ArgumentKind::RecordId;
  }
}

// Each case reads only the member of q that argument_kind names for it.
Result<std::string> run_query(const QueryContext& ctx, const Query& q) {
  switch (q.name) {
    case QueryName::Descent: return descent(ctx, q.id);
    case QueryName::Descendants: return descendants(ctx, q.id);
    case QueryName::Siblings: return siblings(ctx, q.id);
    case QueryName::Frontier: return frontier(ctx);
    case QueryName::Standing: return standing(ctx, q.id);
    case QueryName::Evidence: return evidence(ctx, q.id);
    case QueryName::Selected: return selected(ctx, q.objective);
  }
  // Reached only when the name matches no case, and then it answers the frontier.
  return frontier(ctx);
}

}  // namespace quillmar::queries
