/*
 * Reads the record file without a lock, creation or repair, then leaves out what an opening writer
 * would fix: a torn tail and a trailing subject.
 */
#include "core/log/log_snapshot.h"

#include "core/log/frame.h"
#include "core/log/record_file.h"

namespace quillmar::log {

Result<LogSnapshot> read_log_snapshot(FileSystem& fs, const std::filesystem::path& dir, uint64_t max_log_bytes) {
  auto directory = fs.open_directory(dir, false);
  if (!directory) return fail_io(directory.error());
  auto file = (*directory)->open(kRecordFileName, OpenMode::ReadOnly);
  if (!file) return fail_io(file.error());
  auto bytes = read_record_file(**file, max_log_bytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto scan = scan_frames(bytes->text(), max_log_bytes);
  if (!scan) return std::unexpected(scan.error());
  LogSnapshot snapshot;
  snapshot.torn_tail = scan->complete_bytes < bytes->size;
  snapshot.records = std::move(scan->records);
  // Commits end on a Verdict, so a last complete record of another kind is a subject whose Verdict
  // is not written; it is dropped and flagged.
  if (!snapshot.records.empty() && snapshot.records.back().kind != model::RecordKind::Verdict) {
    snapshot.subject_in_flight = true;
    snapshot.records.pop_back();
  }
  return snapshot;
}

}  // namespace quillmar::log
