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
  std::vector<uint8_t> accepted;                // by position
  std::vector<const model::Payload*> payloads;  // by position; kept by `index`
  // The graph in both directions, each as offsets by position into one flat list.
  std::vector<uint32_t> edge_begin;
  std::vector<Edge> edge_list;
  std::vector<uint32_t> led_begin;
  std::vector<uint32_t> led_list;

  bool is_candidate(size_t pos) const { return records[pos].kind == RecordKind::Candidate; }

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
  // derivation's candidate causes. Refs are sorted again because a rejected record's refs need not
  // be in canonical order, and a descent may pass through one that a log's tools put there.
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

    // Reverse: count, place, then drop repeats (an edge listed twice leads from its source once).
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

QueryResult<QueryContext> QueryContext::build(std::vector<Record> records, const verify::VerifierRules& rules) {
  auto d = std::make_unique<Data>();
  d->records = std::move(records);
  d->outcome = verify::replay(d->records, rules);
  if (d->outcome.failed) return std::unexpected(log_does_not_verify(d->outcome.reason));
  auto state = verify::derive_state(d->records);
  if (!state) return std::unexpected(log_does_not_verify(std::nullopt));

  d->index.sync(d->records);
  d->accepted.resize(d->records.size());
  for (size_t pos = 0; pos < d->records.size(); ++pos) {
    d->accepted[pos] = state->accepted_records.contains(d->records[pos].id) ? 1 : 0;
  }
  d->read_payloads();
  d->build_graph();
  return QueryContext(std::move(d));
}

QueryContext::QueryContext(std::unique_ptr<const Data> d) : d_(std::move(d)) {}
QueryContext::QueryContext(QueryContext&&) noexcept = default;
QueryContext& QueryContext::operator=(QueryContext&&) noexcept = default;
QueryContext::~QueryContext() = default;

std::span<const Record> QueryContext::records() const { return d_->records; }
std::optional<size_t> QueryContext::position(const Digest32& id) const { return d_->index.position(id); }
bool QueryContext::accepted(size_t position) const { return d_->accepted[position] != 0; }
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
