#include "core/log/commit_protocol.h"

#include <limits>
#include <span>

#include "core/json/canonical.h"
#include "core/verify/replay.h"

namespace quillmar::log {

std::string intent_json(const CommitIntent& intent) {
  std::string out;
  out.reserve(160);
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("subject_id");
  w.digest(intent.subject_id);
  w.key("written");
  w.boolean(intent.written);
  w.end_object();
  return out;  // small integers and a boolean always have canonical bytes
}

Status write_intent(Directory& dir, const CommitIntent& intent, IntentFlush flush) {
  const std::string bytes = intent_json(intent);
  {
    auto file = dir.open(kIntentStagingFileName, OpenMode::WriteOnly);
    if (!file) return fail_io(file.error());
    if (auto st = write_all(**file, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}); !st) {
      return fail_io(st.error());
    }
    // Whatever the staging file held before is cut off; a file of the right length is left alone,
    // since even a truncation to the same length changes its metadata.
    auto size = (*file)->size();
    if (!size) return fail_io(size.error());
    if (*size != bytes.size()) {
      if (auto st = (*file)->truncate(bytes.size()); !st) return fail_io(st.error());
    }
    if (flush == IntentFlush::Flushed) {
      if (auto st = (*file)->sync(); !st) return fail_io(st.error());
    }
  }  // closed before the rename
  if (auto st = dir.rename(kIntentStagingFileName, kIntentFileName); !st) return fail_io(st.error());
  return {};
}

Status remove_intent(Directory& dir) {
  auto entry = dir.look_up(kIntentFileName);
  if (!entry || !*entry) return {};
  if (auto st = dir.rename(kIntentFileName, kIntentStagingFileName); !st) return fail_io(st.error());
  return {};
}

Status delete_leftover_intent(Directory& dir) {
  auto intent = dir.look_up(kIntentFileName);
  if (!intent) return fail_io(intent.error());
  if (*intent) {
    if (auto st = dir.remove(kIntentFileName); !st) return fail_io(st.error());
  }
  auto staging = dir.look_up(kIntentStagingFileName);
  if (!staging) return fail_io(staging.error());
  if (*staging && !(*staging)->regular) {
    if (auto st = dir.remove(kIntentStagingFileName); !st) return fail_io(st.error());
  }
  return {};
}

// ---- the durable phase ----------------------------------------------------------------------------

Status run_durable_phase(LogStore& store, const model::Record& subject, const EncodedFrame& subject_frame,
                            const model::Record& verdict, const EncodedFrame& verdict_frame, bool& poisoned) {
  Directory& dir = store.directory();
  if (auto st = write_intent(dir, {subject.id, false}); !st) return st;
  // From here on the record file may hold part of this commit: only a reopen may write again.
  poisoned = true;
  if (auto st = store.append_frame(subject, subject_frame); !st) return st;
  if (auto st = write_intent(dir, {subject.id, true}); !st) return st;
  if (auto st = store.append_frame(verdict, verdict_frame); !st) return st;
  if (auto st = remove_intent(dir); !st) return st;
  if (!store.find(subject.id)) return fail(LogError::corrupt_intent());
  return {};
}

Status run_batch_durable_phase(LogStore& store, bool& poisoned) {
  if (store.staged_records() == 0) return {};
  const Digest32 first = store.records()[store.size() - store.staged_records()].id;
  Directory& dir = store.directory();
  if (auto st = write_intent(dir, {first, false}, IntentFlush::NotFlushed); !st) return st;
  poisoned = true;
  if (auto st = store.write_staged(); !st) return st;
  return remove_intent(dir);
}

// ---- recovery at open -----------------------------------------------------------------------------

namespace {

bool is_verdict(const model::Record& r) { return r.kind == model::RecordKind::Verdict; }

Status verify_prefix(std::span<const model::Record> records, const verify::VerifierRules& rules) {
  const verify::ReplayOutcome outcome = verify::replay(records, rules);
  if (outcome.failed) return fail(LogError::replay_failed(outcome.reason));
  return {};
}

}  // namespace

Status recover(LogStore& store, const verify::VerifierRules& rules) {
  const std::span<const model::Record> records = store.records();
  const size_t n = records.size();
  const bool trailing_subject = n > 0 && !is_verdict(records.back());
  if (auto st = verify_prefix(records.first(trailing_subject ? n - 1 : n), rules); !st) return st;

  if (trailing_subject) {
    const std::span<const model::Record> before = records.first(n - 1);
    const model::Record subject = records.back();
    auto state = verify::derive_state(before);
    if (!state) return fail(LogError::json(state.error()));
    verify::RecordIndex index;
    index.sync(before);
    const verify::Judgement judgement = verify::judge(subject, index, rules, *state);
    if (subject.time == std::numeric_limits<uint64_t>::max()) return fail(LogError::time_exhausted());
    auto verdict = verify::build_verdict(subject, subject.time + 1, judgement);
    if (!verdict) return fail(LogError::json(verdict.error()));
    if (auto st = store.append(*verdict); !st) return st;
  }

  if (auto st = delete_leftover_intent(store.directory()); !st) return st;
  // Replay is a function of the records and the rules: unless a Verdict was added, the records are
  // the ones just verified, and verifying them again would say the same.
  if (trailing_subject) return verify_prefix(store.records(), rules);
  return {};
}

}  // namespace quillmar::log
