// The commit protocol, whole: the intent that marks a commit in flight, the durable phase that
// writes a subject and its Verdict under it, and the recovery at open that completes whatever a
// crash interrupted. It rests on three facts: frames are only ever appended, a torn last frame is
// cut away at open, and a Verdict is a deterministic function of the records before its subject,
// the rules and the subject. So a log that ends with a subject and no Verdict can always be
// completed by judging the subject again, and the intent is a marker for outside observers, never
// an input to recovery.
//
// The intent says a commit is in flight, and whether its subject frame has reached stable storage.
// It is replaced atomically through a staging file, so an observer never sees half an intent.
// The staging file's inode is reused rather than made anew: an intent is written over the staging
// file's old bytes and the file cut to length, and a removed intent is renamed back to the staging
// name instead of being deleted. Flushing a file just created, or just truncated to nothing, costs
// the file system about twice what flushing a small append costs; reusing the inode brings the two
// intent flushes of a commit close to the price of the two frame flushes.
#pragma once

#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/log/file.h"
#include "core/log/frame.h"
#include "core/log/log_error.h"
#include "core/log/log_store.h"
#include "core/model/record.h"
#include "core/verify/rules.h"

namespace quillmar::log {

inline constexpr std::string_view kIntentFileName = ".intent";
// The intent file's name with "intent.tmp" added as an extension.
inline constexpr std::string_view kIntentStagingFileName = ".intent.intent.tmp";

struct CommitIntent {
  Digest32 subject_id{};
  bool written = false;  // the subject frame is written and flushed; its Verdict is not
};

// The intent's canonical JSON: {"subject_id":[32 integers],"written":bool}.
std::string intent_json(const CommitIntent& intent);

// Whether an intent's bytes are flushed before its rename. A single commit flushes them. A batch
// does not: its one flush is the record file's. The intent's name is never flushed (the directory
// is not), so no crash state promises an observer the intent either way, and recovery never reads
// it; its own flush would double what a batch waits for.
enum class IntentFlush { Flushed, NotFlushed };

// Replaces `.intent` in `dir` with the intent: the staging file (created if absent) holds exactly
// the intent's bytes and is flushed (unless told not to) and closed, then renamed onto `.intent`.
// A staging name that holds anything but a regular file is refused, never followed.
[[nodiscard]] Status write_intent(Directory& dir, const CommitIntent& intent,
                                     IntentFlush flush = IntentFlush::Flushed);
// Takes `.intent` away when there is one (renamed to the staging name, whose content means
// nothing); a file that cannot even be looked at counts as absent. The end of every commit.
[[nodiscard]] Status remove_intent(Directory& dir);
// Deletes a leftover `.intent`, whatever it is (a link is deleted, not followed), and anything
// but a regular file at the staging name, so that the next intent write finds the name free or
// holding its own file. Recovery at open.
[[nodiscard]] Status delete_leftover_intent(Directory& dir);

// ---- the durable phase ----------------------------------------------------------------------------
// The subject and its Verdict reach the record file under the intent, with four flushes, and the
// writer is poisoned from the first byte of the subject until the whole pair is written.
// Everything that can be refused without writing (room, time, rules, state) has been refused
// before this runs.

// Writes the intent {subject, not written}, sets `poisoned`, appends the subject, marks the intent
// written, appends the Verdict, removes the intent, and finds the subject in the index. A failure
// of the first intent write leaves `poisoned` clear and nothing appended; any later failure leaves
// it set. On success `poisoned` is still set: the caller clears it once it has taken the outcome in.
// The frames are those of `subject` and `verdict`.
[[nodiscard]] Status run_durable_phase(LogStore& store, const model::Record& subject, const EncodedFrame& subject_frame,
                                          const model::Record& verdict, const EncodedFrame& verdict_frame,
                                          bool& poisoned);

// The durable phase of a batch of commits, whose subjects and Verdicts the store holds staged in
// order (each subject followed by its Verdict). One intent names the first subject (written, not
// flushed), every staged frame is written in one go and the record file flushed once, and the
// intent goes: one flush for the whole batch. The file only ever gains whole pairs, then perhaps a subject, then perhaps
// a torn frame, so wherever a crash stops it, recovery at open finds a log it can complete.
// Failures and `poisoned` as for one commit: clear when the intent could not be written and
// nothing reached the record file, set from then on. Nothing staged: nothing done.
[[nodiscard]] Status run_batch_durable_phase(LogStore& store, bool& poisoned);

// ---- recovery at open -----------------------------------------------------------------------------
// A log always ends with a complete subject and Verdict pair before anything else is written. A
// subject whose Verdict never reached the file is judged again (judging is deterministic, so this
// is the Verdict the interrupted commit would have written) and completed.

// Verifies the loaded records by replay, completes a trailing subject with its Verdict, removes a
// leftover commit intent, and verifies again when a Verdict was added. On success every record of
// the store replays under `rules`.
[[nodiscard]] Status recover(LogStore& store, const verify::VerifierRules& rules);

}  // namespace quillmar::log
