// The durable phase of a commit: the subject and its Verdict reach the record file under a commit
// intent, with four flushes, and the writer is poisoned from the first byte of the subject until
// the whole pair is written. Everything that can be refused without writing (room, time, rules,
// state) has been refused before this runs.
#pragma once

#include "core/log/frame.h"
#include "core/log/log_error.h"
#include "core/log/log_store.h"
#include "core/model/record.h"

namespace quillmar::log {

// Writes the intent {subject, not written}, sets `poisoned`, appends the subject, marks the intent
// written, appends the Verdict, removes the intent, and finds the subject in the index. A failure
// of the first intent write leaves `poisoned` clear and nothing appended; any later failure leaves
// it set. On success `poisoned` is still set: the caller clears it once it has taken the outcome in.
// The frames are those of `subject` and `verdict`.
[[nodiscard]] LogStatus run_durable_phase(LogStore& store, const model::Record& subject, const EncodedFrame& subject_frame,
                                          const model::Record& verdict, const EncodedFrame& verdict_frame,
                                          bool& poisoned);

}  // namespace quillmar::log
