// q4 frontier: the candidates still awaiting a decision, or a continuation of a decision taken.
#include <vector>

#include "core/queries/node.h"
#include "core/queries/queries.h"

namespace quillmar::queries {
namespace {

// A set of records of the log, by position; ids no record has cannot be on the frontier anyway.
class Marks {
 public:
  explicit Marks(const QueryContext& ctx) : ctx_(ctx), marked_(ctx.size(), 0) {}
  void insert(const Digest32& id) {
    if (auto pos = ctx_.position(id)) marked_[*pos] = 1;
  }
  template <class Ids>
  void insert_all(const Ids& ids) {
    for (const Digest32& id : ids) insert(id);
  }
  bool contains(size_t position) const { return marked_[position] != 0; }

 private:
  const QueryContext& ctx_;
  std::vector<uint8_t> marked_;
};

}  // namespace

// Only acceptance counts in the first two passes: a retracted, tainted or replaced Selection has
// still considered and chosen what it did, and a derivation is not a continuation.
Result<std::string> frontier(const QueryContext& ctx) {
  Marks considered(ctx), chosen(ctx), continued(ctx);
  for (size_t pos = 0; pos < ctx.size(); ++pos) {
    if (!ctx.accepted(pos)) continue;
    if (const auto* s = ctx.payload_as<model::SelectionData>(pos); s && ctx.kind(pos) == model::RecordKind::Selection) {
      considered.insert_all(s->considered);
      if (s->selected) chosen.insert_all(*s->selected);
    } else if (const auto* c = ctx.payload_as<model::CandidateData>(pos);
               c && ctx.kind(pos) == model::RecordKind::Candidate && c->basis == model::CandidateBasis::Continuation &&
               c->parent) {
      continued.insert(*c->parent);
    }
  }

  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("frontier");
  w.begin_array();
  for (size_t pos = 0; pos < ctx.size(); ++pos) {
    if (ctx.kind(pos) != model::RecordKind::Candidate || !ctx.accepted(pos)) continue;
    std::string_view reason;
    if (!considered.contains(pos)) {
      reason = "unconsidered";
    } else if (chosen.contains(pos) && !continued.contains(pos)) {
      reason = "selected-no-continuation";
    } else {
      continue;
    }
    w.begin_object();
    w.key("node");
    write_node(w, ctx, pos);
    w.key("reason");
    w.string(reason);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace quillmar::queries
