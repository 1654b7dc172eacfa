// q6 evidence: the selections a record rests on, each with the evaluations it used.
#include "core/queries/descent.h"
#include "core/queries/node.h"
#include "core/queries/queries.h"

namespace quillmar::queries {
namespace {

void write_entry(json::CanonicalWriter& w, const QueryContext& ctx, size_t selection) {
  w.begin_object();
  w.key("evidence");
  write_evidence_items(w, ctx, selection);
  w.key("selection");
  write_node(w, ctx, selection);
  w.end_object();
}

}  // namespace

// A Selection rests on itself; a Candidate on every Selection of its descent, however far back.
Result<std::string> evidence(const QueryContext& ctx, const Digest32& id) {
  const auto target = check_target(ctx, id, ExpectedKind::CandidateOrSelection);
  if (!target) return std::unexpected(target.error());
  std::vector<LineEntry> line;
  if (ctx.kind(*target) == model::RecordKind::Candidate) {
    auto walked = descent_line(ctx, *target);
    if (!walked) return std::unexpected(walked.error());
    line = std::move(*walked);
  }
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("rests_on");
  w.begin_array();
  if (ctx.kind(*target) == model::RecordKind::Selection) {
    write_entry(w, ctx, *target);
  } else {
    // Every record of a line is one the log holds: the walk has found each by its id.
    for (const LineEntry& e : line) {
      if (ctx.kind(e.position) == model::RecordKind::Selection) write_entry(w, ctx, e.position);
    }
  }
  w.end_array();
  w.key("target");
  write_node(w, ctx, *target);
  w.end_object();
  return out;
}

}  // namespace quillmar::queries
