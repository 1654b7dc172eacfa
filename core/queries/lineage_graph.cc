/*
 * Builds the lineage graph from a query context. Pass one makes one node per accepted record of a
 * drawn kind, in log order, recording in node_at_ which node each log position became. Pass two
 * adds each node's incoming edges from its record's refs and payload, and drops any edge whose
 * source did not become a node. A node's detail line is produced by one_line, which cuts text by
 * UTF-8 character and ends a cut with an ellipsis.
 */
#include "core/queries/lineage_graph.h"

#include <algorithm>
#include <unordered_map>

#include "core/crypto/digest.h"

namespace quillmar::queries {
namespace {

using model::RecordKind;

// Only these five kinds become nodes; records of any other kind are never drawn.
bool drawn(RecordKind kind) {
  switch (kind) {
    case RecordKind::Request:
    case RecordKind::Requirement:
    case RecordKind::Candidate:
    case RecordKind::Evaluation:
    case RecordKind::Selection: return true;
    default: return false;
  }
}

// Returns an empty view for a value outside the three listed.
std::string_view basis_name(model::CandidateBasis basis) {
  switch (basis) {
    case model::CandidateBasis::Root: return "root";
    case model::CandidateBasis::Continuation: return "continuation";
    case model::CandidateBasis::Derivation: return "derivation";
  }
  return {};
}

// Produces the second line of a node's box. It is empty when a payload does not read or has an
// unexpected shape, and for kinds that have no detail.
std::string detail_of(const QueryContext& ctx, size_t pos) {
  const model::Payload* p = ctx.payload(pos);
  const model::Record& r = ctx.at(pos);
  if (r.kind == RecordKind::Request || r.kind == RecordKind::Requirement) {
    // Not read by the context (no query needs them): read here, once per drawing.
    auto read = model::check_payload(r.schema, r.data);
    if (!read) return {};
    if (const auto* q = std::get_if<model::RequestData>(&*read)) return one_line(q->objective);
    if (const auto* q = std::get_if<model::RequirementData>(&*read)) return one_line(q->key + ": " + q->description);
    return {};
  }
  if (p == nullptr) return {};
  if (const auto* c = std::get_if<model::CandidateData>(p)) {
    // Gives, for example, "continuation: " followed by the note, or just "root" when there is no
    // note.
    std::string d(basis_name(c->basis));
    if (c->note) d += ": " + *c->note;
    return one_line(d);
  }
  if (const auto* e = std::get_if<model::EvaluationData>(p)) return one_line(e->criterion + ": " + model::outcome_label(e->outcome));
  if (const auto* e = std::get_if<model::EvaluationDataV2>(p)) return one_line(e->criterion + ": " + model::outcome_label(e->outcome));
  if (const auto* s = std::get_if<model::SelectionData>(p)) {
    // Two selected ids give "chose 2"; an empty selected list gives "chose 0"; no list gives
    // "chose none".
    const std::string choice = s->selected ? "chose " + std::to_string(s->selected->size()) : std::string("chose none");
    // The choice is what the picture is about: it is kept whole and the objective cut to fit.
    return one_line(s->objective, kDetailLength - choice.size() - 2) + ": " + choice;
  }
  return {};
}

class Builder {
 public:
  explicit Builder(const QueryContext& ctx) : ctx_(ctx) {}

  // All nodes are made before any edge, so node_at_ is complete whichever way a ref points in the
  // log.
  LineageGraph build() {
    for (size_t pos = 0; pos < ctx_.size(); ++pos) {
      const NodeFacts& f = ctx_.facts(pos);
      // Rejected records and undrawn kinds get no entry in node_at_, so edges from them are
      // dropped later.
      if (!f.accepted || !drawn(f.kind)) continue;
      node_at_.emplace(pos, static_cast<uint32_t>(g_.nodes.size()));
      GraphNode n;
      n.position = pos;
      n.id = f.id;
      n.kind = f.kind;
      // The title is the kind's name followed by the first 8 hex digits of the id.
      n.title = std::string(model::name(f.kind)) + " " + crypto::to_lower_hex(f.id).substr(0, 8);
      n.detail = detail_of(ctx_, pos);
      n.retracted = f.retracted;
      n.tainted = f.tainted;
      n.compromised = f.compromised;
      n.unsound = f.unsound;
      g_.nodes.push_back(std::move(n));
    }
    // Targets are visited in ascending node order, so each target's edges form one run at the end
    // of the list; the repeat check in edge relies on this.
    for (uint32_t i = 0; i < g_.nodes.size(); ++i) edges_into(i);
    return std::move(g_);
  }

 private:
  // `from` is a record id. The edge is dropped when that id is not in the log or its record did
  // not become a node.
  void edge(const Digest32& from, uint32_t to, std::string_view label) {
    const auto pos = ctx_.position(from);
    if (!pos) return;
    const auto it = node_at_.find(*pos);
    if (it == node_at_.end()) return;
    // Edges are added target by target: a repeat can only be among this target's, at the end.
    for (auto x = g_.edges.rbegin(); x != g_.edges.rend() && x->to == to; ++x) {
      // Only the same source with the same label counts as a repeat; the same source under another
      // label gets its own edge.
      if (x->from == it->second && x->label == label) return;
    }
    g_.edges.push_back(GraphEdge{it->second, to, label});
  }

  void edges_into(uint32_t i) {
    const size_t pos = g_.nodes[i].position;
    const model::Record& r = ctx_.at(pos);
    // Calls fn on the target of each ref of the given type, in the order the record stores them.
    const auto refs_of = [&](model::RefType type, auto&& fn) {
      for (const model::Ref& ref : r.refs) {
        if (ref.type == type) fn(ref.target);
      }
    };
    switch (r.kind) {
      case RecordKind::Request: refs_of(model::RefType::Cause, [&](const Digest32& t) { edge(t, i, "refines"); }); break;
      case RecordKind::Requirement:
        refs_of(model::RefType::Cause, [&](const Digest32& t) { edge(t, i, "requirement"); });
        break;
      case RecordKind::Candidate: {
        // A candidate whose payload is not CandidateData gets no incoming edges.
        const auto* c = ctx_.payload_as<model::CandidateData>(pos);
        if (c == nullptr) break;
        switch (c->basis) {
          case model::CandidateBasis::Root:
            refs_of(model::RefType::Cause, [&](const Digest32& t) { edge(t, i, "proposal"); });
            break;
          case model::CandidateBasis::Continuation:
            refs_of(model::RefType::Cause, [&](const Digest32& t) { edge(t, i, "anchor"); });
            // The parent edge is added next to the anchors, so a parent that is also a cause gets
            // two edges, one labelled anchor and one labelled parent.
            if (c->parent) edge(*c->parent, i, "parent");
            break;
          case model::CandidateBasis::Derivation:
            refs_of(model::RefType::Cause, [&](const Digest32& t) { edge(t, i, "derivation"); });
            break;
        }
        break;
      }
      case RecordKind::Evaluation:
        // The v1 shape is tried first. Only the extended shape lists requirements, and each listed
        // requirement becomes an "against" edge.
        if (const auto* e = ctx_.payload_as<model::EvaluationData>(pos)) {
          edge(e->candidate, i, "evaluation");
        } else if (const auto* e2 = ctx_.payload_as<model::EvaluationDataV2>(pos)) {
          edge(e2->candidate, i, "evaluation");
          for (const Digest32& q : e2->requirements) edge(q, i, "against");
        }
        break;
      case RecordKind::Selection: {
        const auto* s = ctx_.payload_as<model::SelectionData>(pos);
        if (s == nullptr) break;
        for (const Digest32& c : s->considered) {
          // Each considered id gets one edge, labelled chose when it also appears in selected. A
          // selected id missing from considered gets no edge.
          const bool chosen = s->selected && std::find(s->selected->begin(), s->selected->end(), c) != s->selected->end();
          edge(c, i, chosen ? "chose" : "considered");
        }
        refs_of(model::RefType::Use, [&](const Digest32& t) { edge(t, i, "uses"); });
        refs_of(model::RefType::Replace, [&](const Digest32& t) { edge(t, i, "reaffirms"); });
        break;
      }
      default: break;
    }
  }

  const QueryContext& ctx_;
  LineageGraph g_;
  std::unordered_map<size_t, uint32_t> node_at_;
};

// The length of the UTF-8 sequence a lead byte starts; 1 for a byte that starts none, so that a
// text cut anywhere still moves on.
size_t sequence_length(unsigned char lead) {
  // Bytes from 0xf8 up and continuation bytes 0x80–0xbf fall through to 1.
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

// Counts whole sequences as characters. When one slot is left and text remains, it writes an
// ellipsis and stops, so the result has at most max characters. With max 3, "abcd" gives "ab…" and
// "abc" stays "abc".
std::string one_line(std::string_view text, size_t max) {
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    // The length is clamped to the bytes that remain, so a sequence cut at the end is copied only
    // as far as the text goes.
    const size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (characters + 1 == max && i + n < text.size()) {
      out += "\u2026";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // Single-byte control characters, newlines included, become a space so the result stays on one
    // line.
    if (n == 1 && (c < 0x20 || c == 0x7f)) {
      out += ' ';
    } else {
      out.append(text.substr(i, n));
    }
    ++characters;
    i += n;
  }
  return out;
}

// Each call uses a fresh builder and moves its graph out.
LineageGraph lineage_graph(const QueryContext& ctx) { return Builder(ctx).build(); }

}  // namespace quillmar::queries
