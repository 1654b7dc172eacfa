#include "cli/lineage/lineage_graph.h"

#include <algorithm>
#include <unordered_map>

#include "core/base/excerpt.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "cli/lineage/record_says.h"

namespace quillmar::cli::lineage {
namespace {

using queries::NodeFacts;
using queries::QueryContext;

using model::RecordKind;

bool drawn(RecordKind kind) {
  switch (kind) {
    case RecordKind::Request:
    case RecordKind::Requirement:
    case RecordKind::Candidate:
    case RecordKind::Evaluation:
    case RecordKind::Selection:
    // What the run did about a request: its actions, their results, the responses.
    case RecordKind::Action:
    case RecordKind::Result:
    case RecordKind::Response: return true;
    default: return false;
  }
}

bool read_here(RecordKind kind) {
  switch (kind) {
    case RecordKind::Request:
    case RecordKind::Requirement:
    case RecordKind::Action:
    case RecordKind::Result:
    case RecordKind::Response: return true;
    default: return false;
  }
}

std::string detail_of(const QueryContext& ctx, size_t pos) {
  const model::Record& r = ctx.at(pos);
  if (read_here(r.kind)) {
    // Not read by the context (no query needs them): read here, once per drawing.
    auto read = model::check_payload(r.schema, r.data);
    return read ? one_line(record_says(*read)) : std::string();
  }
  const model::Payload* p = ctx.payload(pos);
  if (p == nullptr) return {};
  if (const auto* s = std::get_if<model::SelectionData>(p)) {
    const std::string choice = s->selected ? "chose " + std::to_string(s->selected->size()) : std::string("chose none");
    // The choice is what the picture is about: it is kept whole and the objective cut to fit.
    return one_line(s->objective, kDetailLength - choice.size() - 2) + ": " + choice;
  }
  return one_line(record_says(*p));
}

class Builder {
 public:
  explicit Builder(const QueryContext& ctx) : ctx_(ctx) {}

  LineageGraph build() {
    for (size_t pos = 0; pos < ctx_.size(); ++pos) {
      const NodeFacts& f = ctx_.facts(pos);
      if (!f.accepted || !drawn(f.kind)) continue;
      node_at_.emplace(pos, static_cast<uint32_t>(g_.nodes.size()));
      GraphNode n;
      n.position = pos;
      n.id = f.id;
      n.kind = f.kind;
      n.title = std::string(model::name(f.kind)) + " " + crypto::to_lower_hex(f.id).substr(0, 8);
      n.detail = detail_of(ctx_, pos);
      n.retracted = f.retracted;
      n.tainted = f.tainted;
      n.compromised = f.compromised;
      n.unsound = f.unsound;
      g_.nodes.push_back(std::move(n));
    }
    for (uint32_t i = 0; i < g_.nodes.size(); ++i) edges_into(i);
    return std::move(g_);
  }

 private:
  void edge(const Digest32& from, uint32_t to, std::string_view label) {
    const auto pos = ctx_.position(from);
    if (!pos) return;
    const auto it = node_at_.find(*pos);
    if (it == node_at_.end()) return;
    // Edges are added target by target: a repeat can only be among this target's, at the end.
    for (auto x = g_.edges.rbegin(); x != g_.edges.rend() && x->to == to; ++x) {
      if (x->from == it->second && x->label == label) return;
    }
    g_.edges.push_back(GraphEdge{it->second, to, label});
  }

  void edges_into(uint32_t i) {
    const size_t pos = g_.nodes[i].position;
    const model::Record& r = ctx_.at(pos);
    if (r.kind == RecordKind::Action || r.kind == RecordKind::Result || r.kind == RecordKind::Response) {
      // A run record hangs from what it answers: an action and a response from their request, a
      // result from its action.
      auto read = model::check_payload(r.schema, r.data);
      if (!read) return;
      if (const auto* a = std::get_if<model::ActionData>(&*read)) edge(a->request_id, i, "action");
      if (const auto* res = std::get_if<model::ResultData>(&*read)) edge(res->action_id, i, "result");
      if (const auto* resp = std::get_if<model::ResponseData>(&*read)) edge(resp->request_id, i, "response");
      return;
    }
    lineage_edges_into(r, ctx_.payload(pos), [&](const Digest32& from, std::string_view label) { edge(from, i, label); });
  }

  const QueryContext& ctx_;
  LineageGraph g_;
  std::unordered_map<size_t, uint32_t> node_at_;
};

template <class T>
const T* read_as(const model::Payload* p) {
  return p == nullptr ? nullptr : std::get_if<T>(p);
}

// The length of the UTF-8 sequence a lead byte starts; 1 for a byte that starts none, so that a
// text cut anywhere still moves on.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string one_line(std::string_view text, size_t max) {
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (characters + 1 == max && i + n < text.size()) {
      out += "\u2026";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const int32_t code = n > 1 ? decode_utf8(text, i).code : -1;
    if (n == 1 && (c < 0x20 || c == 0x7f)) {
      out += ' ';
    } else if (code >= 0 && must_escape(code)) {
      // A character that reorders or hides text (a bidirectional override, a zero-width one) is
      // shown as its escape, as `show` shows it: a label cannot turn itself around.
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 15];
    } else {
      out.append(text.substr(i, n));
    }
    ++characters;
    i += n;
  }
  return out;
}

bool lineage_edges_into(const model::Record& r, const model::Payload* payload,
                        FunctionRef<void(const Digest32&, std::string_view)> edge) {
  const auto refs_of = [&](model::RefType type, std::string_view label) {
    for (const model::Ref& ref : r.refs) {
      if (ref.type == type) edge(ref.target, label);
    }
  };
  switch (r.kind) {
    case RecordKind::Request: refs_of(model::RefType::Cause, "refines"); return true;
    case RecordKind::Requirement: refs_of(model::RefType::Cause, "requirement"); return true;
    case RecordKind::Candidate: {
      const auto* c = read_as<model::CandidateData>(payload);
      if (c == nullptr) return false;
      switch (c->basis) {
        case model::CandidateBasis::Root: refs_of(model::RefType::Cause, "proposal"); break;
        case model::CandidateBasis::Continuation:
          refs_of(model::RefType::Cause, "anchor");
          if (c->parent) edge(*c->parent, "parent");
          break;
        case model::CandidateBasis::Derivation: refs_of(model::RefType::Cause, "derivation"); break;
      }
      return true;
    }
    case RecordKind::Evaluation:
      if (const auto* e = read_as<model::EvaluationData>(payload)) {
        edge(e->candidate, "evaluation");
        return true;
      }
      if (const auto* e2 = read_as<model::EvaluationDataV2>(payload)) {
        edge(e2->candidate, "evaluation");
        for (const Digest32& q : e2->requirements) edge(q, "against");
        return true;
      }
      return false;
    case RecordKind::Selection: {
      const auto* s = read_as<model::SelectionData>(payload);
      if (s == nullptr) return false;
      for (const Digest32& c : s->considered) {
        const bool chosen = s->selected && std::find(s->selected->begin(), s->selected->end(), c) != s->selected->end();
        edge(c, chosen ? "chose" : "considered");
      }
      refs_of(model::RefType::Use, "uses");
      refs_of(model::RefType::Replace, "reaffirms");
      return true;
    }
    default: return false;
  }
}

LineageGraph lineage_graph(const queries::QueryContext& ctx) { return Builder(ctx).build(); }

}  // namespace quillmar::cli::lineage
