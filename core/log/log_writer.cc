#include "core/log/log_writer.h"

#include <unistd.h>

#include <atomic>
#include <limits>

#include "core/log/commit_protocol.h"
#include "core/log/frame.h"
#include "core/model/head.h"
#include "core/model/signature.h"
#include "core/verify/evidence.h"

namespace quillmar::log {
namespace {

constexpr uint64_t kMaxTime = std::numeric_limits<uint64_t>::max();

uint64_t saturating_next(uint64_t time) { return time == kMaxTime ? kMaxTime : time + 1; }

std::atomic<uint64_t> next_instance{1};

// Evidence of a new record: targets looked up in the log, their standing in the caller's state.
class WriterLookup final : public verify::EvidenceLookup {
 public:
  WriterLookup(const LogStore& store, const verify::DerivedState& state) : store_(store), state_(state) {}
  const model::Record* find(const Digest32& id) const override { return store_.find(id); }
  bool in_good_standing(const Digest32& id) const override { return state_.live(id); }

 private:
  const LogStore& store_;
  const verify::DerivedState& state_;
};

}  // namespace

LogWriter::LogWriter(LogStore store, std::unique_ptr<File> lock, const Digest32& rules_hash)
    : store_(std::move(store)),
      lock_(std::move(lock)),
      rules_hash_(rules_hash),
      process_(::getpid()),
      instance_(next_instance++) {}

Status LogWriter::check_process() const {
  const int64_t here = ::getpid();
  if (here != process_) return fail(LogError::wrong_process(process_, here));
  return {};
}

Result<LogWriter> LogWriter::open(const std::filesystem::path& dir, const verify::VerifierRules& rules,
                                     uint64_t max_log_bytes, FileSystem& fs) {
  auto opened = LogStore::open(fs, dir, max_log_bytes);
  if (!opened) return std::unexpected(opened.error());
  if (auto st = recover(opened->store, rules); !st) return std::unexpected(st.error());
  // The rules hold no number without canonical bytes, so their hash cannot fail.
  LogWriter writer(std::move(opened->store), std::move(opened->lock), verify::rules_hash(rules));
  const auto records = writer.store_.records();
  writer.next_time_ = records.empty() ? 1 : saturating_next(records.back().time);
  writer.verified_records_ = records.size();
  writer.index_.sync(records);
  return writer;
}

Digest32 LogWriter::head() const { return model::head(store_.records()); }

void LogWriter::seal(TrackedState& state) const { state.seal_ = {instance_, store_.size()}; }

std::expected<TrackedState, verify::ReplayOutcome> LogWriter::initial_state(const verify::VerifierRules& rules) {
  const auto records = store_.records();
  // The open verified exactly these records under the open-time rules; the same replay again
  // would reach the same outcome.
  const bool verified = records.size() == verified_records_ && verify::rules_hash(rules) == rules_hash_;
  if (!verified) {
    verify::ReplayOutcome outcome = verify::replay(records, rules);
    if (outcome.failed) return std::unexpected(std::move(outcome));
  }
  auto derived = verify::derive_state(records);
  if (!derived) {
    verify::ReplayOutcome outcome;
    outcome.last_time = records.empty() ? 0 : records.back().time;
    outcome.failed = true;
    outcome.reason = model::ReasonCode::InvalidPayload;
    return std::unexpected(std::move(outcome));
  }
  TrackedState state(std::move(*derived));
  seal(state);
  return state;
}

Status LogWriter::check_state(const TrackedState& state) {
  // A seal of this writer over this many records was set on the state this writer produced for
  // exactly these records, and nothing has had write access to it since.
  if (state.seal_.writer == instance_ && state.seal_.records == store_.size()) return {};
  ++full_state_comparisons_;
  auto fresh = verify::derive_state(store_.records());
  if (!fresh) return fail(LogError::json(fresh.error()));
  if (*fresh != state.get()) return fail(LogError::state_mismatch());
  return {};
}

Result<CommitOutcome> LogWriter::commit(const RecordDraft& draft, const verify::VerifierRules& rules,
                                           TrackedState& state, const crypto::SigningKey* key) {
  return commit_or_stage(draft, rules, state, key, false);
}

Result<LogWriter::Staged> LogWriter::stage(const RecordDraft& draft, const verify::VerifierRules& rules,
                                           TrackedState& state, const crypto::SigningKey* key) {
  auto outcome = commit_or_stage(draft, rules, state, key, true);
  if (!outcome) return std::unexpected(outcome.error());
  return Staged{*outcome, store_.size()};
}

Result<CommitOutcome> LogWriter::commit_or_stage(const RecordDraft& draft, const verify::VerifierRules& rules,
                                                    TrackedState& state, const crypto::SigningKey* key,
                                                    bool stage_only) {
  // Checks: nothing is written unless every one passes.
  if (auto st = check_process(); !st) return std::unexpected(st.error());
  if (poisoned_) return fail(LogError::poisoned());
  if (verify::rules_hash(rules) != rules_hash_) return fail(LogError::rules_mismatch());
  if (auto st = check_state(state); !st) return std::unexpected(st.error());
  if (next_time_ > kMaxTime - 2) return fail(LogError::time_exhausted());
  // The verifier rejects both, but the Verdict of either could never be replayed (a Verdict where
  // a subject belongs; a Verdict outside the rules' space): one such commit would end the log.
  if (draft.kind == model::RecordKind::Verdict) return fail(LogError::verdict_draft());
  if (draft.space != rules.space) return fail(LogError::foreign_space_draft(draft.space, rules.space));

  // The record. Evidence and signature are covered by the id, so both come before it.
  const uint64_t t = next_time_;
  model::Record subject;
  subject.evidence = verify::derive_evidence(draft.schema, draft.refs, WriterLookup(store_, state.get()));
  subject.refs = model::normalize_refs(draft.refs);
  subject.author = draft.author;
  subject.author.signature.reset();
  subject.data = draft.data;
  subject.space = draft.space;
  subject.thread = draft.thread;
  subject.schema = draft.schema;
  subject.kind = draft.kind;
  subject.time = t;
  if (key) {
    auto signature = model::sign_record(subject, *key);
    if (!signature) return fail(LogError::json(signature.error()));
    subject.author.signature = std::move(*signature);
  }
  if (auto st = model::seal(subject); !st) return fail(LogError::json(st.error()));

  // Judged, and its Verdict built, before anything is written: a Verdict that cannot be built
  // must not leave a subject without one.
  const verify::Judgement judgement = verify::judge(subject, index_, rules, state.get());
  auto verdict = verify::build_verdict(subject, t + 1, judgement);
  if (!verdict) return fail(LogError::json(verdict.error()));
  auto subject_frame = encode_frame(subject);
  if (!subject_frame) return std::unexpected(subject_frame.error());
  auto verdict_frame = encode_frame(*verdict);
  if (!verdict_frame) return std::unexpected(verdict_frame.error());
  const EncodedFrame* pair[] = {&*subject_frame, &*verdict_frame};
  if (auto st = store_.check_room_for(pair); !st) return std::unexpected(st.error());

  const size_t before = store_.size();
  if (batch_depth_ > 0 || stage_only) {
    // Written at the end of the batch. Until the subject is applied, the writer holds a record its
    // state does not cover.
    store_.stage(subject, *subject_frame);
    store_.stage(*verdict, *verdict_frame);
    poisoned_ = true;
  } else {
    // Nothing may be appended behind staged frames: they come first in the file as in the list.
    if (store_.staged_records() > 0) return fail(LogError::poisoned());
    // The pair goes to the file that the name stands for, or nowhere: appended to a file renamed
    // away, it would be acknowledged and then missing from the log.
    if (auto st = store_.check_record_file(); !st) return std::unexpected(st.error());
    if (auto st = run_durable_phase(store_, subject, *subject_frame, *verdict, *verdict_frame, poisoned_); !st) {
      return std::unexpected(st.error());
    }
  }

  // The store's records may have moved: the index is pointed at them again, still short of the
  // subject while the subject is applied.
  const model::Record& stored = *store_.find(subject.id);
  index_.sync(store_.records().first(before));
  verify::DerivedState& s = state.modify();
  if (auto st = verify::apply(s, stored, judgement, index_); !st) return fail(LogError::json(st.error()));
  s.applied_up_to = t + 1;
  index_.sync(store_.records());
  next_time_ = saturating_next(t + 1);
  poisoned_ = false;
  seal(state);
  return CommitOutcome{subject.id, judgement ? model::VerdictResult::Reject : model::VerdictResult::Accept, judgement};
}

}  // namespace quillmar::log

namespace quillmar::log {

Result<LogWriter::BatchMark> LogWriter::begin_batch() {
  if (auto st = check_process(); !st) return std::unexpected(st.error());
  if (poisoned_) return fail(LogError::poisoned());
  ++batch_depth_;
  return BatchMark{store_.stage_mark(), batch_depth_};
}

Status LogWriter::end_batch(const BatchMark& mark, TrackedState& state) {
  // A forked child holds a copy of the batch; the opener writes it, the child never does.
  if (auto st = check_process(); !st) return st;
  batch_depth_ = mark.depth - 1;
  if (mark.depth > 1 || store_.staged_records() == 0) return {};
  if (poisoned_) {
    if (auto st = rewind(mark, state); !st) return st;
    return fail(LogError::poisoned());
  }
  // Refusals that leave the file untouched: the batch is taken back and the writer stays usable.
  Status checked = store_.check_room_for({});
  if (checked) checked = store_.check_record_file();
  auto length = checked ? store_.file_length() : Result<uint64_t>(0);
  if (checked && !length) checked = std::unexpected(length.error());
  if (checked) checked = run_batch_durable_phase(store_, poisoned_);
  // A batch is all or nothing on disk: when its frames failed on their way (a full disk, say),
  // whatever part of them reached the file is cut away again, and the writer goes on. Only when
  // that fails too may the file hold part of the batch: the writer stays poisoned, and a reopen
  // decides. Frames that were all flushed (the intent's removal failed) are the batch, durable.
  if (!checked && poisoned_ && store_.staged_records() > 0 && store_.cut_back(*length)) poisoned_ = false;
  if (!checked) {
    // Poisoned or not, what the batch committed is not in the log as far as anyone may rely on.
    if (auto st = rewind(mark, state); !st) return st;
    return checked;
  }
  poisoned_ = false;
  return {};
}

Result<LogStore::Taken> LogWriter::take_group() {
  if (auto st = check_process(); !st) return std::unexpected(st.error());
  if (poisoned_) return fail(LogError::poisoned());
  return store_.take_staged();
}

Status LogWriter::write_group(const LogStore::Taken& group, bool& reached_file) {
  reached_file = false;
  if (group.end == group.first) return {};
  Directory& dir = store_.directory();
  // The frames go to the file that the name stands for, or nowhere.
  if (auto st = store_.check_record_file(); !st) return st;
  // The list of records is not this thread's to read: others stage into it meanwhile.
  const Digest32& first = group.first_id;
  const std::span<const char> bytes(group.bytes);
  if (group.end - group.first == 2) {
    // One commit alone: the single commit's protocol, four flushes.
    const auto subject = bytes.first(group.first_frame_bytes);
    const auto verdict = bytes.subspan(group.first_frame_bytes);
    if (auto st = write_intent(dir, {first, false}); !st) return st;
    reached_file = true;
    if (auto st = store_.write_taken(subject); !st) return st;
    if (auto st = write_intent(dir, {first, true}); !st) return st;
    if (auto st = store_.write_taken(verdict); !st) return st;
    return remove_intent(dir);
  }
  // Several: the batch's protocol, one flush of the record file.
  if (auto st = write_intent(dir, {first, false}, IntentFlush::NotFlushed); !st) return st;
  reached_file = true;
  if (auto st = store_.write_taken(bytes); !st) return st;
  return remove_intent(dir);
}

Status LogWriter::finish_group(const LogStore::Taken& group, const Status& written, bool reached_file,
                                  TrackedState& state) {
  if (written) {
    store_.finish_taken(group);
    return {};
  }
  // All or nothing, as for a batch: what reached the file is cut away again when that can be done.
  if (reached_file && store_.cut_back(group.base)) reached_file = false;
  if (reached_file) {
    // Some of the group may be in the file: only a reopen can tell, and repair.
    poisoned_ = true;
    return written;
  }
  // Nothing reached the file: every commit not yet durable is taken back, those staged behind the
  // group too (each was judged against the ones before it).
  store_.drop_unwritten();
  const auto records = store_.records();
  next_time_ = records.empty() ? 1 : saturating_next(records.back().time);
  index_ = verify::RecordIndex();
  index_.sync(records);
  instance_ = next_instance++;
  auto derived = verify::derive_state(records);
  if (!derived) {
    poisoned_ = true;
    return fail(LogError::json(derived.error()));
  }
  state = TrackedState(std::move(*derived));
  seal(state);
  return written;
}

Status LogWriter::discard_batch(const BatchMark& mark, TrackedState& state) {
  batch_depth_ = mark.depth - 1;
  return rewind(mark, state);
}

Status LogWriter::rewind(const BatchMark& mark, TrackedState& state) {
  if (store_.size() == mark.stage.records) return {};
  store_.drop_staged(mark.stage);
  const auto records = store_.records();
  next_time_ = records.empty() ? 1 : saturating_next(records.back().time);
  index_ = verify::RecordIndex();
  index_.sync(records);
  // Seals made before name records that are gone: under a new name, none of them is recognised.
  instance_ = next_instance++;
  auto derived = verify::derive_state(records);
  if (!derived) {
    poisoned_ = true;
    return fail(LogError::json(derived.error()));
  }
  state = TrackedState(std::move(*derived));
  seal(state);
  return {};
}

}  // namespace quillmar::log
