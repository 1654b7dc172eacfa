#include "core/log/durable_commit.h"

#include "core/log/commit_intent.h"

namespace quillmar::log {

LogStatus run_durable_phase(LogStore& store, const model::Record& subject, const EncodedFrame& subject_frame,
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

}  // namespace quillmar::log
