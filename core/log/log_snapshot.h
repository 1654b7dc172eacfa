// A read-only look at a log directory, for tools that inspect a log another process may be
// writing: no lock is taken, nothing is created, cut or completed. What the writer's open would
// repair is left out instead: a torn last frame, and a last subject whose Verdict is not written
// yet (a commit in flight, or one a crash interrupted, which the next writer completes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/log/file.h"
#include "core/log/log_error.h"
#include "core/log/log_store.h"
#include "core/model/record.h"

namespace quillmar::log {

struct LogSnapshot {
  std::vector<model::Record> records;  // every complete subject and Verdict pair, in order
  bool torn_tail = false;              // the file ended in part of a frame
  bool subject_in_flight = false;      // the last complete frame was a subject without its Verdict
};

// Reads `<dir>/records.log` as it stands. A missing directory or record file, or one that is not a
// regular file (a link is not followed, a FIFO not waited on), is `Io`; a file over the limit
// `LogTooLarge`; a complete frame that is not a record the deserialisation error; frames damaged
// before the end `Corrupt`, as the writer's open would find them.
[[nodiscard]] Result<LogSnapshot> read_log_snapshot(FileSystem& fs, const std::filesystem::path& dir,
                                                       uint64_t max_log_bytes = DEFAULT_MAX_LOG_BYTES);

}  // namespace quillmar::log
