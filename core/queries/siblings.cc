// q3 siblings: the candidates of the same generation as a candidate.
#include <algorithm>
#include <vector>

#include "core/queries/node.h"
#include "core/queries/queries.h"

namespace quillmar::queries {
namespace {

// The set of a record's Cause targets, as a sorted list without repeats.
std::vector<Digest32> cause_set(const model::Record& r) {
  std::vector<Digest32> out;
  for (const model::Ref& ref : r.refs) {
    if (ref.type == model::RefType::Cause) out.push_back(ref.target);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

Result<std::string> siblings(const QueryContext& ctx, const Digest32& id) {
  const auto target = check_target(ctx, id, ExpectedKind::Candidate);
  if (!target) return std::unexpected(target.error());
  const model::CandidateData* mine = ctx.payload_as<model::CandidateData>(*target);

  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("siblings");
  w.begin_array();
  // A root starts a line of its own: it has no generation to share.
  if (mine != nullptr && mine->basis != model::CandidateBasis::Root) {
    const std::vector<Digest32> causes = cause_set(ctx.at(*target));
    for (size_t pos = 0; pos < ctx.size(); ++pos) {
      if (ctx.kind(pos) != model::RecordKind::Candidate || !ctx.accepted(pos) || ctx.facts(pos).id == id) continue;
      const model::CandidateData* other = ctx.payload_as<model::CandidateData>(pos);
      if (other == nullptr || other->basis != mine->basis) continue;
      if (cause_set(ctx.at(pos)) == causes) write_node(w, ctx, pos);
    }
  }
  w.end_array();
  w.key("target");
  write_node(w, ctx, *target);
  w.end_object();
  return out;
}

}  // namespace quillmar::queries
