#include "core/queries/query_context.h"

#include <algorithm>

namespace quillmar::queries {

using model::Record;
using model::RecordKind;

std::string_view via_label(Via via) {
  switch (via) {
    case Via::ContinuationAnchor: return "continuation-anchor";
    case Via::Parent: return "parent";
    case Via::Derivation: return "derivation";
  }
  return {};
}

struct QueryContext::Data {
  std::vector<Record> records;
  verify::RecordIndex index;  // over `records`, which never move again
  verify::ReplayOutcome outcome;
  std::vector<NodeFacts> facts;                 // by position
  std::vector<const model::Payload*> payloads;  // by position; kept by `index`
  // The graph in both directions, each as offsets by position into one flat list.
  std::vector<uint32_t> edge_begin;
  std::vector<Edge> edge_list;
  std::vector<uint32_t> led_begin;
  std::vector<uint32_t> led_list;

  bool is_candidate(size_t pos) const { return records[pos].kind == RecordKind::Candidate; }

  // The accepted set that rebuilding the derived state from the recorded Verdicts would give, without
  // applying every subject again: a log that replays holds each subject followed by the one Verdict
  // that judges it, and the rebuilt state accepts exactly the subjects whose Verdict says Accept.
  // False when a Verdict does not read, where rebuilding the state would fail.
  bool read_verdicts() {
    for (size_t pos = 0; pos + 1 < records.size(); pos += 2) {
      const std::vector<uint8_t>& data = records[pos + 1].data;
      auto verdict = model::read_payload_as<model::VerdictData>(
          std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      if (!verdict) return false;
      facts[pos].accepted = verdict->result == model::VerdictResult::Accept;
    }
    return true;
  }

  void gather_facts() {
    const verify::Standing& st = outcome.standing;
    for (size_t pos = 0; pos < records.size(); ++pos) {
      const Record& r = records[pos];
      NodeFacts& f = facts[pos];
      f.id = r.id;
      f.kind = r.kind;
      f.retracted = outcome.retracted.contains(r.id);
      f.tainted = outcome.tainted.contains(r.id);
      f.compromised = r.kind == RecordKind::Candidate && st.compromised.contains(r.id);
      f.unsound = r.kind == RecordKind::Selection && st.unsound.contains(r.id);
      const model::Payload* p = payloads[pos];
      if (p == nullptr) continue;
      // Each kind shows the artifacts of its own payload shape only.
      if (const auto* c = std::get_if<model::CandidateData>(p); c && r.kind == RecordKind::Candidate && c->artifacts) {
        f.artifacts = *c->artifacts;
      } else if (const auto* res = std::get_if<model::ResultData>(p); res && r.kind == RecordKind::Result && res->artifacts) {
        f.artifacts = *res->artifacts;
      } else if (const auto* e = std::get_if<model::EvaluationDataV2>(p); e && r.kind == RecordKind::Evaluation) {
        f.artifacts = e->evidence;
        f.requirements = e->requirements;
      }
    }
  }

  void read_payloads() {
    payloads.assign(records.size(), nullptr);
    for (size_t pos = 0; pos < records.size(); ++pos) {
      switch (records[pos].kind) {
        case RecordKind::Candidate:
        case RecordKind::Selection:
        case RecordKind::Evaluation:
        case RecordKind::Result: payloads[pos] = index.payload(pos); break;
        default: break;
      }
    }
  }

  // Edges of one candidate, in descent order: a continuation's anchors then its parent; a
  // derivation's candidate causes. Causes are put in id order here rather than trusted to be: a
  // rejected record's refs need not be in canonical order.
  void append_edges(size_t pos) {
    const model::CandidateData* c = payloads[pos] ? std::get_if<model::CandidateData>(payloads[pos]) : nullptr;
    if (c == nullptr) return;
    std::vector<Digest32> causes;
    for (const model::Ref& ref : records[pos].refs) {
      if (ref.type == model::RefType::Cause) causes.push_back(ref.target);
    }
    std::sort(causes.begin(), causes.end());
    switch (c->basis) {
      case model::CandidateBasis::Root: break;
      case model::CandidateBasis::Continuation:
        for (const Digest32& t : causes) edge_list.push_back({t, Via::ContinuationAnchor});
        if (c->parent) edge_list.push_back({*c->parent, Via::Parent});
        break;
      case model::CandidateBasis::Derivation:
        for (const Digest32& t : causes) {
          const Record* r = index.find(t);
          if (r != nullptr && r->kind == RecordKind::Candidate) edge_list.push_back({t, Via::Derivation});
        }
        break;
    }
  }

  void build_graph() {
    const size_t n = records.size();
    edge_begin.assign(n + 1, 0);
    for (size_t pos = 0; pos < n; ++pos) {
      edge_begin[pos] = static_cast<uint32_t>(edge_list.size());
      // Only the first record of an id is reachable by id, so only it leads anywhere.
      if (is_candidate(pos) && index.position(records[pos].id) == pos) append_edges(pos);
    }
    edge_begin[n] = static_cast<uint32_t>(edge_list.size());

    // Reverse: (target, source) pairs sorted, repeats dropped (an edge listed twice leads from its
    // source once), then cut into one run per target.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (target position, source position)
    pairs.reserve(edge_list.size());
    for (uint32_t pos = 0; pos < n; ++pos) {
      for (uint32_t e = edge_begin[pos]; e < edge_begin[pos + 1]; ++e) {
        if (auto t = index.position(edge_list[e].target)) pairs.emplace_back(static_cast<uint32_t>(*t), pos);
      }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    led_begin.assign(n + 1, 0);
    led_list.reserve(pairs.size());
    size_t next = 0;
    for (uint32_t pos = 0; pos < n; ++pos) {
      led_begin[pos] = static_cast<uint32_t>(led_list.size());
      for (; next < pairs.size() && pairs[next].first == pos; ++next) led_list.push_back(pairs[next].second);
    }
    led_begin[n] = static_cast<uint32_t>(led_list.size());
  }
};

Result<QueryContext> QueryContext::build(std::vector<Record> records, const verify::VerifierRules& rules) {
  auto d = std::make_unique<Data>();
  d->records = std::move(records);
  d->outcome = verify::replay(d->records, rules);
  if (d->outcome.failed) return std::unexpected(log_does_not_verify(d->outcome.reason));
  d->facts.resize(d->records.size());
  if (!d->read_verdicts()) return std::unexpected(log_does_not_verify(std::nullopt));
  d->index.sync(d->records);
  d->read_payloads();
  d->gather_facts();
  d->build_graph();
  return QueryContext(std::move(d));
}

QueryContext::QueryContext(std::unique_ptr<const Data> d) : d_(std::move(d)) {}
QueryContext::QueryContext(QueryContext&&) noexcept = default;
QueryContext& QueryContext::operator=(QueryContext&&) noexcept = default;
QueryContext::~QueryContext() = default;

std::span<const Record> QueryContext::records() const { return d_->records; }
std::optional<size_t> QueryContext::position(const Digest32& id) const { return d_->index.position(id); }
const NodeFacts& QueryContext::facts(size_t position) const { return d_->facts[position]; }
const model::Payload* QueryContext::payload(size_t position) const { return d_->payloads[position]; }
const verify::ReplayOutcome& QueryContext::outcome() const { return d_->outcome; }

std::span<const Edge> QueryContext::edges(size_t position) const {
  return std::span<const Edge>(d_->edge_list).subspan(d_->edge_begin[position],
                                                      d_->edge_begin[position + 1] - d_->edge_begin[position]);
}

std::span<const uint32_t> QueryContext::led_from(size_t position) const {
  return std::span<const uint32_t>(d_->led_list).subspan(d_->led_begin[position],
                                                         d_->led_begin[position + 1] - d_->led_begin[position]);
}

}  // namespace quillmar::queries
