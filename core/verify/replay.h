// The replay engine: the single judge of a log. It checks a log's structure, judges every subject
// again from scratch, compares each judgement with the Verdict the log holds for it, builds the
// derived state, and at the end derives taint and standing. The writer uses the same pieces one
// subject at a time (judge, build_verdict, apply), so replay reaches its verdicts byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/crypto/ed25519.h"
#include "core/model/payload.h"
#include "core/model/reason_code.h"
#include "core/model/record.h"
#include "core/verify/rules.h"
#include "core/verify/state.h"

namespace quillmar::verify {

using model::ReasonCode;

// A judgement: accepted (no value) or rejected with exactly one reason code.
using Judgement = std::optional<ReasonCode>;

// Which selections are unsound, which candidates compromised, and which live reaffirmations
// restore an unsound selection. Derived once, at the end of a successful replay.
struct Standing {
  IdSet compromised;
  IdSet unsound;
  IdMap<IdSet> restorations;
  bool operator==(const Standing&) const = default;
};

struct ReplayOutcome {
  uint64_t checked_records = 0;
  uint64_t last_time = 0;  // the last input record's time, whatever the verdict; 0 for none
  IdSet retracted;         // empty on failure
  IdSet tainted;           // empty on failure
  Standing standing;       // empty on failure
  bool failed = false;
  std::optional<ReasonCode> reason;  // present exactly when failed
};

// The records of a log by id, with the payloads read so far, so that a payload is parsed once
// however many later records consult it. Covers a prefix of a record sequence that the caller
// owns; the caller passes the sequence again whenever it may have moved (a growing vector).
// Payloads and signature verifiers are made on first use, also through const access: an index is
// not shared between threads.
class RecordIndex {
 public:
  RecordIndex();
  ~RecordIndex();
  RecordIndex(RecordIndex&&) noexcept;
  RecordIndex& operator=(RecordIndex&&) noexcept;

  // Makes the index cover `records` (which extends what it covered before). A Verdict that
  // enters marks the subject its first ref names as judged.
  void sync(std::span<const model::Record> records);
  // Room for this many records without growing.
  void reserve(size_t records);
  size_t size() const;
  const model::Record* find(const Digest32& id) const;
  std::optional<size_t> position(const Digest32& id) const;
  const model::Record& at(size_t position) const;
  // The kind of the record at `position`, from a compact table: walks that look for records of
  // some kinds read it instead of every record.
  model::RecordKind kind(size_t position) const;

  // True when a Verdict covered by the index already judges the subject with this id.
  bool judged(const Digest32& id) const;

  // The payload of the record at `position`, read by its schema the first time it is asked for and
  // kept for the life of the index. Null when the schema is none of the known ones or the bytes do
  // not read (no canonical check: that is the subject's own concern).
  const model::Payload* payload(size_t position) const;
  // The same by id; null as well when the id is not covered.
  const model::Payload* payload(const Digest32& id) const;

  // The signature verifier of every key the covered records were signed with, each key decoded
  // once for the life of the index.
  crypto::VerifierCache& verifiers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct IndexAccess;
};

// Replays a whole log, subjects and Verdicts alike, in order. Never fails as an operation: every
// defect is reported in the outcome.
ReplayOutcome replay(std::span<const model::Record> records, const VerifierRules& rules);

// What a successful replay ends with, for callers that go on reading the same log: the final
// derived state (equal to what `derive_state` rebuilds from the log's Verdicts, since every
// recorded verdict agreed with its judgement) and the index over the records with every payload
// read so far.
struct ReplayedLog {
  DerivedState state;
  RecordIndex index;
};
// The same replay; when it succeeds, `kept` receives its state and index (left as they were on
// failure). The index refers to `records`, which must outlive it. `ids_confirmed`, when it has an
// entry for every record, marks with 1 the records whose id the caller has already found to be
// the hash of their content form (receipt::read_receipt does so from their text): their ids are
// not computed again. Empty: every id is computed.
ReplayOutcome replay(std::span<const model::Record> records, const VerifierRules& rules, ReplayedLog& kept,
                     std::span<const uint8_t> ids_confirmed = {});

// The derived state the recorded Verdicts establish, without judging anything; `applied_up_to` is
// the time of the last record given. Fails (ErrorCode::Malformed) when a recorded Verdict payload
// or the payload of a subject it applies does not read.
[[nodiscard]] Result<DerivedState> derive_state(std::span<const model::Record> records);
// The same, indexing the records into `index`, which must be empty: afterwards it covers the
// records (a prefix of them on failure) and keeps every payload read, for callers that go on
// reading the same log.
[[nodiscard]] Result<DerivedState> derive_state(std::span<const model::Record> records, RecordIndex& index);

// Judges a subject against the records before it (`index`), the rules and the state after them.
Judgement judge(const model::Record& subject, const RecordIndex& index, const VerifierRules& rules,
                const DerivedState& state);

// The Verdict check of a Verdict record against the records before it.
Judgement check_verdict(const model::Record& verdict, const RecordIndex& index, const VerifierRules& rules);

// Changes the state for an accepted subject (nothing for a rejected one). `index` must cover the
// records before the subject. Fails (ErrorCode::Malformed) only when a payload it needs does not read.
[[nodiscard]] Status apply(DerivedState& state, const model::Record& subject, const Judgement& judgement,
                           const RecordIndex& index);

// The Verdict record of a subject judged at `time`. Fails only when its id cannot be computed.
[[nodiscard]] Result<model::Record> build_verdict(const model::Record& subject, uint64_t time,
                                                  const Judgement& judgement);

}  // namespace quillmar::verify
