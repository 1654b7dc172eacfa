// The query context: a verified log, read once, from which every lineage query answers. Building it
// replays the records under the rules and takes the accepted set from the recorded Verdicts; it then
// holds the records, an index by id, the accepted set, the retracted and tainted sets and the
// standing section, the payloads the queries read, and the lineage graph both ways (edges leaving
// each candidate, and which candidates lead to each record), so that no query walks more than the
// part of the graph its answer covers.
//
// A context never changes once built and holds copies of everything it answers from, so its owner
// may keep it for as long as the records it was built from are the owner's records: a log owner
// until the log grows, a receipt for its whole life. Concurrent queries on one context are safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/queries/query_error.h"
#include "core/verify/replay.h"
#include "core/verify/rules.h"

namespace quillmar::queries {

// How a candidate reaches a record it descends from.
enum class Via : uint8_t { ContinuationAnchor, Parent, Derivation };
std::string_view via_label(Via via);

struct Edge {
  Digest32 target{};
  Via via = Via::Parent;
};

// What a node shows of one record, gathered once when the context is built and kept side by side,
// so that an answer listing thousands of nodes reads them in order instead of visiting each record
// and each of its sets.
struct NodeFacts {
  Digest32 id{};
  model::RecordKind kind = model::RecordKind::Request;
  bool accepted = false;
  bool retracted = false;
  bool tainted = false;
  bool compromised = false;  // a Candidate in the standing section's compromised set
  bool unsound = false;      // a Selection in its unsound set
  // A Candidate's or a Result's artifacts, an extended Evaluation's evidence; empty otherwise.
  std::span<const model::ArtifactRef> artifacts;
  // An extended Evaluation's requirements; empty otherwise.
  std::span<const Digest32> requirements;
};

class QueryContext {
 public:
  // Replays `records` under `rules` and reads the accepted set off the Verdicts. Fails with log does
  // not verify: carrying the replay's reason when the replay fails, without one when a Verdict does
  // not read (the state could not be rebuilt). The records are kept: pass a copy when the caller
  // keeps its own.
  [[nodiscard]] static Result<QueryContext> build(std::vector<model::Record> records,
                                                       const verify::VerifierRules& rules);

  QueryContext(QueryContext&&) noexcept;
  QueryContext& operator=(QueryContext&&) noexcept;
  ~QueryContext();

  std::span<const model::Record> records() const;
  size_t size() const { return records().size(); }
  const model::Record& at(size_t position) const { return records()[position]; }
  // Where the record with this id stands in the log; the first such record if ids repeat.
  std::optional<size_t> position(const Digest32& id) const;
  const NodeFacts& facts(size_t position) const;
  model::RecordKind kind(size_t position) const { return facts(position).kind; }
  // In the derived state's accepted set.
  bool accepted(size_t position) const { return facts(position).accepted; }
  const verify::Standing& standing() const { return outcome().standing; }

  // The payload of a Candidate, Selection, Evaluation or Result as its schema reads it; null for
  // other kinds and for bytes that do not read.
  const model::Payload* payload(size_t position) const;
  template <class T>
  const T* payload_as(size_t position) const {
    const model::Payload* p = payload(position);
    return p == nullptr ? nullptr : std::get_if<T>(p);
  }

  // The lineage edges leaving the record at `position`, in the order a descent takes them; none
  // unless it is a Candidate whose payload reads.
  std::span<const Edge> edges(size_t position) const;
  // The Candidate records (positions ascending, each once) that have an edge to the record at
  // `position`.
  std::span<const uint32_t> led_from(size_t position) const;

 private:
  struct Data;
  explicit QueryContext(std::unique_ptr<const Data> d);
  const verify::ReplayOutcome& outcome() const;
  std::unique_ptr<const Data> d_;
};

}  // namespace quillmar::queries
