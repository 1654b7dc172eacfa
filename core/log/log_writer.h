// The single-writer log: opens a log directory under a rules object, verifies and repairs what it
// finds, and commits one record at a time. A commit completes the caller's draft into a record,
// has the verifier judge it, and writes it with its Verdict through the durable phase. A rejected
// record is committed all the same: rejection is an outcome, not an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base/digest32.h"
#include "core/crypto/ed25519.h"
#include "core/log/file.h"
#include "core/log/log_error.h"
#include "core/log/log_store.h"
#include "core/log/tracked_state.h"
#include "core/model/payload_enums.h"
#include "core/model/reason_code.h"
#include "core/model/record.h"
#include "core/verify/replay.h"
#include "core/verify/rules.h"

namespace quillmar::log {

// What a caller proposes. Time, evidence, the order of the refs, the signature and the id are the
// writer's to settle.
struct RecordDraft {
  model::Author author;  // without a signature
  std::vector<uint8_t> data;  // canonical JSON bytes of the payload
  std::vector<model::Ref> refs;  // any order, repeats allowed
  Digest32 space{};
  Digest32 thread{};
  Digest32 schema{};
  model::RecordKind kind = model::RecordKind::Request;
};

struct CommitOutcome {
  Digest32 id{};
  model::VerdictResult result = model::VerdictResult::Accept;
  std::optional<model::ReasonCode> reason;  // present exactly when rejected
  bool operator==(const CommitOutcome&) const = default;
};

class LogWriter {
 public:
  // Claims and loads the directory, recovers an interrupted commit, and verifies every record
  // under `rules`. On failure everything opened is closed again. `fs` must outlive the writer.
  // The writer belongs to the calling process: a child forked after the open inherits the lock
  // with the handles, and one log cannot have two writers, so every commit in any other process
  // is refused (`WrongProcess`). Every handle is closed on exec.
  [[nodiscard]] static Result<LogWriter> open(const std::filesystem::path& dir, const verify::VerifierRules& rules,
                                                 uint64_t max_log_bytes = DEFAULT_MAX_LOG_BYTES,
                                                 FileSystem& fs = posix_file_system());

  // The state the log's records establish, replayed under `rules` first: a log that does not
  // replay gives its outcome. The state comes back sealed for this writer.
  [[nodiscard]] std::expected<TrackedState, verify::ReplayOutcome> initial_state(const verify::VerifierRules& rules);

  // Refused (`WrongProcess`) in a process other than the one that opened the writer.
  [[nodiscard]] Status check_process() const;

  // Commits the draft: `rules` must be the rules the writer was opened with and `state` the state
  // of the log as it stands. On success `state` has been advanced past the subject and its
  // Verdict. A signing key, when given, signs the subject as its author. Refused, with nothing
  // written, in another process than the opener's, and when the directory's `records.log` is no
  // longer the file the writer has open.
  [[nodiscard]] Result<CommitOutcome> commit(const RecordDraft& draft, const verify::VerifierRules& rules,
                                                TrackedState& state, const crypto::SigningKey* key = nullptr);

  // Group commit. `stage` checks, builds, judges and applies a commit exactly as `commit` does,
  // but leaves its subject and Verdict staged behind whatever is staged already; `GroupCommit`
  // (group_commit.h) makes them durable together with the others staged meanwhile. The outcome
  // comes back with the position after the commit's Verdict: once that many records are durable,
  // so is the commit. The writer is not thread-safe by itself: its owner serialises every call.
  struct Staged {
    CommitOutcome outcome;
    size_t end = 0;
  };
  [[nodiscard]] Result<Staged> stage(const RecordDraft& draft, const verify::VerifierRules& rules,
                                       TrackedState& state, const crypto::SigningKey* key = nullptr);
  // The durable phase of a group, in three steps: the staged frames taken (with the owner's lock),
  // written (without it; only this touches the files meanwhile), then accounted for (with it
  // again). A group of one commit is written with the four flushes of a single commit, a larger
  // one with the batch's single flush. When the write fails before anything reached the record
  // file, every unwritten commit is taken back and the writer stays usable; once the record file
  // may hold part of the group, the writer is poisoned.
  [[nodiscard]] Result<LogStore::Taken> take_group();
  [[nodiscard]] Status write_group(const LogStore::Taken& group, bool& reached_file);
  [[nodiscard]] Status finish_group(const LogStore::Taken& group, const Status& written, bool reached_file,
                                       TrackedState& state);

  // A batch of commits. Commits made while a batch is open are checked, judged, applied to the
  // state and read back exactly as single ones, each against everything before it, but their
  // frames stay in memory: the end of the batch writes all of them under one intent with one flush
  // of the record file (`run_batch_durable_phase`). Batches nest: only the outermost one's end
  // writes, and discarding an inner one takes back only what was committed since it began. Marks
  // are ended or discarded in the reverse order of their making, each once.
  struct BatchMark {
    LogStore::StageMark stage;
    size_t depth = 0;  // 1 for the outermost batch
  };
  // Refused (`Poisoned`, `WrongProcess`) where a commit would be.
  [[nodiscard]] Result<BatchMark> begin_batch();
  // Ends the batch begun at `mark`; for the outermost one, makes its commits durable. When that
  // fails they are taken back as by `discard_batch`, and the writer is poisoned when the record
  // file may hold part of them. Refused in another process than the opener's, with nothing done.
  [[nodiscard]] Status end_batch(const BatchMark& mark, TrackedState& state);
  // Takes back every commit made since `mark`: the records, the next time and `state` are again
  // what they were when the batch began. Nothing of the file changes, nothing was written.
  [[nodiscard]] Status discard_batch(const BatchMark& mark, TrackedState& state);
  // How many batches are open.
  size_t batch_depth() const { return batch_depth_; }
  // How many of the records are on stable storage: all of them but those of an open batch.
  size_t durable_size() const { return store_.size() - store_.staged_records(); }

  // The records in order, those of an open batch included.
  std::span<const model::Record> records() const { return store_.records(); }
  size_t size() const { return store_.size(); }
  const model::Record* find(const Digest32& id) const { return store_.find(id); }
  // The id of the last record; 32 zero bytes for an empty log.
  Digest32 head() const;
  const std::filesystem::path& dir() const { return store_.dir(); }
  uint64_t next_time() const { return next_time_; }
  bool poisoned() const { return poisoned_; }
  // How many commits had to compare the state they were given in full, for lack of a valid seal.
  uint64_t full_state_comparisons() const { return full_state_comparisons_; }

 private:
  LogWriter(LogStore store, std::unique_ptr<File> lock, const Digest32& rules_hash);
  void seal(TrackedState& state) const;
  [[nodiscard]] Status check_state(const TrackedState& state);
  // The writer and `state` as they were at `mark`, the records staged since forgotten.
  [[nodiscard]] Status rewind(const BatchMark& mark, TrackedState& state);
  [[nodiscard]] Result<CommitOutcome> commit_or_stage(const RecordDraft& draft, const verify::VerifierRules& rules,
                                                         TrackedState& state, const crypto::SigningKey* key,
                                                         bool stage_only);

  LogStore store_;
  // Carries the directory lock; closed after the store, when the writer goes.
  std::unique_ptr<File> lock_;
  uint64_t next_time_ = 1;
  Digest32 rules_hash_{};
  bool poisoned_ = false;
  int64_t process_ = 0;  // the process that opened the writer
  uint64_t instance_ = 0;  // distinct for every writer of the process; names its seals
  uint64_t verified_records_ = 0;  // how many records the replay at open verified
  uint64_t full_state_comparisons_ = 0;
  size_t batch_depth_ = 0;
  verify::RecordIndex index_;  // the verifier's view of the store's records
};

}  // namespace quillmar::log
