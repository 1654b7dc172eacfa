/*
 * Brings a loaded log to a state where every record replays. It verifies the records, then judges
 * and appends a Verdict for a trailing subject that has none, then deletes any leftover commit
 * intent.
 */
#include "core/log/recovery.h"

#include <limits>

#include "core/log/commit_intent.h"
#include "core/verify/replay.h"

namespace quillmar::log {
namespace {

bool is_verdict(const model::Record& r) { return r.kind == model::RecordKind::Verdict; }

LogStatus verify_prefix(std::span<const model::Record> records, const verify::VerifierRules& rules) {
  const verify::ReplayOutcome outcome = verify::replay(records, rules);
  if (outcome.failed) return fail(LogError::replay_failed(outcome.reason));
  return {};
}

}  // namespace

LogStatus recover(LogStore& store, const verify::VerifierRules& rules) {
  const std::span<const model::Record> records = store.records();
  const size_t n = records.size();
  // A last record that is not a Verdict is a subject whose Verdict was never written; an empty log
  // has none.
  const bool trailing_subject = n > 0 && !is_verdict(records.back());
  if (auto st = verify_prefix(records.first(trailing_subject ? n - 1 : n), rules); !st) return st;

  if (trailing_subject) {
    const std::span<const model::Record> before = records.first(n - 1);
    const model::Record subject = records.back();
    // The state and index come from the records before the subject only, as they stood when its
    // commit judged it.
    auto state = verify::derive_state(before);
    if (!state) return fail(LogError::json(state.error().message));
    verify::RecordIndex index;
    index.sync(before);
    const verify::Judgement judgement = verify::judge(subject, index, rules, *state);
    // The Verdict is built with the subject's time plus one, which would overflow at the largest
    // time.
    if (subject.time == std::numeric_limits<uint64_t>::max()) return fail(LogError::time_exhausted());
    auto verdict = verify::build_verdict(subject, subject.time + 1, judgement);
    if (!verdict) return fail(LogError::json(verdict.error().message));
    if (auto st = store.append(*verdict); !st) return st;
  }

  // This runs only after any missing Verdict has been appended, so a failed append leaves the
  // intent in place.
  if (auto st = delete_leftover_intent(store.directory()); !st) return st;
  // Replay is a function of the records and the rules: unless a Verdict was added, the records are
  // the ones just verified, and verifying them again would say the same.
  if (trailing_subject) return verify_prefix(store.records(), rules);
  return {};
}

}  // namespace quillmar::log
