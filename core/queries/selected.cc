// q7 selected: the selections that chose something for an objective, matched byte for byte.
#include "core/queries/node.h"
#include "core/queries/queries.h"

namespace quillmar::queries {

// Walks the whole log in order, so selections come out in log position order, and the objective
// must equal the payload's byte for byte.
Result<std::string> selected(const QueryContext& ctx, std::string_view objective) {
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("objective");
  w.string(objective);
  w.key("selections");
  w.begin_array();
  for (size_t pos = 0; pos < ctx.size(); ++pos) {
    // Only accepted Selections are listed.
    if (ctx.kind(pos) != model::RecordKind::Selection || !ctx.accepted(pos)) continue;
    const auto* s = ctx.payload_as<model::SelectionData>(pos);
    // A payload that does not read, or one with no selected list, gives no entry; an empty list
    // still gives one with no chosen nodes.
    if (s == nullptr || !s->selected || s->objective != objective) continue;
    w.begin_object();
    w.key("chosen");
    w.begin_array();
    for (const Digest32& c : *s->selected) {
      // A chosen id that is not in the log is left out, and a repeated id shows its first record.
      if (auto chosen = ctx.position(c)) write_node(w, ctx, *chosen);
    }
    w.end_array();
    w.key("evidence");
    write_evidence_items(w, ctx, pos);
    w.key("selection");
    write_node(w, ctx, pos);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace quillmar::queries
