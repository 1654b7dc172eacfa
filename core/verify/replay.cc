// The replay walk: the time chain, every id, then each subject with the Verdict that follows it
// (Verdict check, judgement, comparison, apply), and the standing section at the end.
#include <limits>

#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;
using model::Record;

ReplayOutcome failed(uint64_t checked, uint64_t last_time, ReasonCode reason) {
  ReplayOutcome out;
  out.checked_records = checked;
  out.last_time = last_time;
  out.failed = true;
  out.reason = reason;
  return out;
}

bool time_chain_holds(std::span<const Record> records) {
  if (records.front().time != 1) return false;
  for (size_t i = 1; i < records.size(); ++i) {
    const uint64_t prev = records[i - 1].time;
    if (prev == std::numeric_limits<uint64_t>::max() || records[i].time != prev + 1) return false;
  }
  return true;
}

// Starts fetching what judging a record will read that is not in the record itself: its payload
// bytes and its refs. On a log larger than the caches, records were read long before they are
// judged, and these sit in blocks of their own.
void prefetch_heap(const Record& r) {
  __builtin_prefetch(r.data.data());
  __builtin_prefetch(r.refs.data());
}

bool ids_hold(std::span<const Record> records, std::span<const uint8_t> confirmed) {
  if (confirmed.size() != records.size()) confirmed = {};
  for (size_t i = 0; i < records.size(); ++i) {
    if (!confirmed.empty() && confirmed[i] != 0) continue;
    const Record& r = records[i];
    const auto id = model::record_id(r);
    if (!id || *id != r.id) return false;
  }
  return true;
}

}  // namespace

ReplayOutcome replay(std::span<const Record> records, const VerifierRules& rules) {
  ReplayedLog discarded;
  return replay(records, rules, discarded);
}

ReplayOutcome replay(std::span<const Record> records, const VerifierRules& rules, ReplayedLog& kept,
                     std::span<const uint8_t> ids_confirmed) {
  if (records.empty()) return {};
  const uint64_t last_time = records.back().time;
  if (!time_chain_holds(records) || !ids_hold(records, ids_confirmed)) return failed(0, last_time, ReasonCode::InvalidPayload);

  // Every id is now known to be right: the checks below do not recompute them.
  constexpr bool kIdChecked = true;
  DerivedState state;
  RecordIndex index;
  index.reserve(records.size());
  size_t j = 0;
  while (j < records.size()) {
    const Record& subject = records[j];
    constexpr size_t kAhead = 4;  // records: two subjects with their Verdicts
    if (j + kAhead + 1 < records.size()) {
      prefetch_heap(records[j + kAhead]);
      prefetch_heap(records[j + kAhead + 1]);
    }
    if (subject.kind == model::RecordKind::Verdict) {
      const Judgement verdict = check_verdict_record(subject, index, rules, kIdChecked).judgement;
      return failed(j, last_time, verdict.value_or(ReasonCode::InvalidPayload));
    }
    if (j + 1 == records.size() || records[j + 1].kind != model::RecordKind::Verdict) {
      return failed(j, last_time, ReasonCode::InvalidPayload);
    }
    const Record& verdict = records[j + 1];
    index.sync(records.first(j + 1));
    const VerdictCheck check = check_verdict_record(verdict, index, rules, kIdChecked);
    if (check.judgement) return failed(j, last_time, *check.judgement);
    if (verdict.refs.front().target != subject.id) return failed(j, last_time, ReasonCode::InvalidPayload);
    const Judgement judged = judge_subject(subject, index, rules, state, kIdChecked);
    if (const auto disagreement = compare_verdict(check.data, judged)) return failed(j, last_time, *disagreement);
    if (!apply(state, subject, judged, index)) return failed(j, last_time, ReasonCode::InvalidPayload);
    state.applied_up_to = verdict.time;
    index.sync(records.first(j + 2));
    j += 2;
  }

  ReplayOutcome out;
  out.checked_records = records.size();
  out.last_time = last_time;
  out.standing = derive_standing(state, index);
  out.retracted = state.retracted_records;
  out.tainted = state.tainted_records;
  kept.state = std::move(state);
  kept.index = std::move(index);
  return out;
}

}  // namespace quillmar::verify
