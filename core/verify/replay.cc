// The replay walk: the time chain, every id, then each subject with the Verdict that follows it
// (Verdict check, judgement, comparison, apply), and the standing section at the end.
#include <algorithm>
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

bool id_holds(const Record& r) {
  const auto id = model::record_id(r);
  return id && *id == r.id;
}

bool ids_hold(std::span<const Record> records) {
  return std::all_of(records.begin(), records.end(), id_holds);
}

}  // namespace

ReplayOutcome replay(std::span<const Record> records, const VerifierRules& rules) {
  if (records.empty()) return {};
  const uint64_t last_time = records.back().time;
  if (!time_chain_holds(records)) return failed(0, last_time, ReasonCode::InvalidPayload);

  // Every id is checked before anything else can fail; the walk checks them as it reaches each
  // pair, while the record is at hand, and a walk that stops early checks the rest before it
  // reports. The checks below then take each id as right.
  constexpr bool kIdChecked = true;
  const auto stop = [&](size_t at, ReasonCode reason) {
    if (!ids_hold(records.subspan(at))) return failed(0, last_time, ReasonCode::InvalidPayload);
    return failed(at, last_time, reason);
  };
  DerivedState state;
  RecordIndex index;
  index.reserve(records.size());
  size_t j = 0;
  while (j < records.size()) {
    const Record& subject = records[j];
    if (!id_holds(subject)) return failed(0, last_time, ReasonCode::InvalidPayload);
    if (subject.kind == model::RecordKind::Verdict) {
      const Judgement verdict = check_verdict_record(subject, index, rules, kIdChecked).judgement;
      return stop(j, verdict.value_or(ReasonCode::InvalidPayload));
    }
    if (j + 1 == records.size() || records[j + 1].kind != model::RecordKind::Verdict) {
      return stop(j, ReasonCode::InvalidPayload);
    }
    const Record& verdict = records[j + 1];
    if (!id_holds(verdict)) return failed(0, last_time, ReasonCode::InvalidPayload);
    index.sync(records.first(j + 1));
    const VerdictCheck check = check_verdict_record(verdict, index, rules, kIdChecked);
    if (check.judgement) return stop(j, *check.judgement);
    if (verdict.refs.front().target != subject.id) return stop(j, ReasonCode::InvalidPayload);
    const Judgement judged = judge_subject(subject, index, rules, state, kIdChecked);
    if (const auto disagreement = compare_verdict(check.data, judged)) return stop(j, *disagreement);
    if (!apply(state, subject, judged, index)) return stop(j, ReasonCode::InvalidPayload);
    state.applied_up_to = verdict.time;
    index.sync(records.first(j + 2));
    j += 2;
  }

  ReplayOutcome out;
  out.checked_records = records.size();
  out.last_time = last_time;
  out.standing = derive_standing(state, index);
  out.retracted = std::move(state.retracted_records);
  out.tainted = std::move(state.tainted_records);
  return out;
}

}  // namespace quillmar::verify
