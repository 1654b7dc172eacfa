// q5 standing: one record's standing, and the live Selections that restore it.
#include "core/queries/node.h"
#include "core/queries/queries.h"

namespace quillmar::queries {

QueryResult<std::string> standing(const QueryContext& ctx, const Digest32& id) {
  const auto target = check_target(ctx, id);
  if (!target) return std::unexpected(target.error());
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("node");
  write_node(w, ctx, *target);
  w.key("restorations");
  w.begin_array();
  if (auto it = ctx.standing().restorations.find(id); it != ctx.standing().restorations.end()) {
    for (const Digest32& by : it->second.sorted()) w.hex(by);
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace quillmar::queries
