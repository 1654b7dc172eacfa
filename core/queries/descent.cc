// q1 descent and q2 descendants.
#include "core/queries/descent.h"

#include <algorithm>

#include "core/queries/node.h"
#include "core/queries/queries.h"

namespace quillmar::queries {

Result<std::vector<LineEntry>> descent_line(const QueryContext& ctx, size_t position) {
  std::vector<uint8_t> visited(ctx.size(), 0);
  visited[position] = 1;
  std::vector<Edge> queue(ctx.edges(position).begin(), ctx.edges(position).end());
  std::vector<LineEntry> line;
  for (size_t head = 0; head < queue.size(); ++head) {
    const Edge edge = queue[head];  // a copy: the queue may grow below
    const auto reached = ctx.position(edge.target);
    // An unknown id is never visited, so it fails where it is first taken from the queue.
    if (!reached) return std::unexpected(not_found(edge.target));
    if (visited[*reached] != 0) continue;
    visited[*reached] = 1;
    line.push_back({*reached, edge.via});
    if (ctx.kind(*reached) == model::RecordKind::Candidate) {
      const auto more = ctx.edges(*reached);
      queue.insert(queue.end(), more.begin(), more.end());
    }
  }
  return line;
}

Result<std::string> descent(const QueryContext& ctx, const Digest32& id) {
  const auto target = check_target(ctx, id, ExpectedKind::Candidate);
  if (!target) return std::unexpected(target.error());
  const auto line = descent_line(ctx, *target);
  if (!line) return std::unexpected(line.error());
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("line");
  w.begin_array();
  for (const LineEntry& e : *line) {
    w.begin_object();
    w.key("node");
    write_node(w, ctx, e.position);
    w.key("via");
    w.string(via_label(e.via));
    w.end_object();
  }
  w.end_array();
  w.key("target");
  write_node(w, ctx, *target);
  w.end_object();
  return out;
}

// The candidates whose descent passes through the target are those that reach it along edges, so
// they are found by walking the edges backwards from the target, once, instead of computing every
// candidate's descent. No accepted candidate's descent can fail here: the verifier accepted each
// continuation, parent and derivation cause only once it resolved to an accepted record, so every
// line from an accepted candidate stays among accepted, indexed records.
Result<std::string> descendants(const QueryContext& ctx, const Digest32& id) {
  const auto target = check_target(ctx, id);
  if (!target) return std::unexpected(target.error());

  std::vector<uint8_t> reached(ctx.size(), 0);
  std::vector<uint32_t> stack{static_cast<uint32_t>(*target)};
  std::vector<uint32_t> found;
  reached[*target] = 1;
  while (!stack.empty()) {
    const uint32_t pos = stack.back();
    stack.pop_back();
    for (uint32_t from : ctx.led_from(pos)) {
      if (reached[from] != 0) continue;
      reached[from] = 1;
      stack.push_back(from);
      if (ctx.accepted(from)) found.push_back(from);
    }
  }
  std::sort(found.begin(), found.end());

  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("descendants");
  w.begin_array();
  for (uint32_t pos : found) write_node(w, ctx, pos);
  w.end_array();
  w.key("target");
  write_node(w, ctx, *target);
  w.end_object();
  return out;
}

}  // namespace quillmar::queries
