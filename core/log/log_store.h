// The open record file of a log directory: the records in memory, in file order, with an index
// from id to position, and the durable append of one frame. It knows nothing of rules, verdicts
// or commit intents; the commit protocol and the writer are built on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/base/digest32.h"
#include "core/log/file.h"
#include "core/log/frame.h"
#include "core/log/log_error.h"
#include "core/model/record.h"
#include "core/base/id_hash.h"

namespace quillmar::log {

inline constexpr std::string_view kLockFileName = ".lock";
inline constexpr std::string_view kRecordFileName = "records.log";

class LogStore {
 public:
  struct Opened;

  // Claims `dir` (creating it and its parents), loads every complete frame of its record file,
  // cuts a torn last frame, and indexes the records. The directory is flushed before anything is
  // read, so the names of its files are on stable storage before any commit is acknowledged,
  // whichever open created them. Damaged frames before the end refuse the open, and nothing is
  // cut. The lock handle comes back beside the store: whoever keeps it keeps the directory. `fs`
  // must outlive the store.
  [[nodiscard]] static Result<Opened> open(FileSystem& fs, const std::filesystem::path& dir,
                                              uint64_t max_log_bytes = DEFAULT_MAX_LOG_BYTES);

  // Appends one record as one frame, flushed to stable storage. On failure the records and the
  // index are unchanged, but the file may hold part of a frame: the caller must not write again
  // before the log is reopened.
  [[nodiscard]] Status append(const model::Record& record);
  // The same for a frame the caller already encoded from `record`.
  [[nodiscard]] Status append_frame(const model::Record& record, const EncodedFrame& frame);

  // Staging: a record taken into the list and the index at once, its frame held in memory to be
  // written with the others staged after it by `write_staged`. While anything is staged, nothing
  // is appended: the file's frames and the list stay in the same order. The caller has checked
  // the room (which counts what is staged).
  void stage(const model::Record& record, const EncodedFrame& frame);
  // Writes every staged frame in one go, then flushes the file once. On success nothing is staged
  // any more; on failure the staged records stay in the list, and the file may hold part of their
  // frames: the caller must not write again before the log is reopened.
  [[nodiscard]] Status write_staged();
  // How much is staged, as a mark that `drop_staged` goes back to.
  struct StageMark {
    size_t records = 0;  // records in the list, staged ones included
    size_t bytes = 0;    // bytes of staged frames
  };
  StageMark stage_mark() const { return {records_.size(), staged_.size()}; }
  // Forgets the records staged after `mark` (the list, the index and their frames); nothing of
  // the file changes.
  void drop_staged(const StageMark& mark);
  // How many records of the list are staged and not written.
  size_t staged_records() const { return records_.size() - written_records_; }

  // Group commit: the frames staged so far handed over, to be written by `write_taken` without the
  // lock of the store's owner, while staging goes on behind them. Only `write_taken` touches the
  // file until `finish_taken` or `drop_unwritten`; the store's other members are its owner's.
  struct Taken {
    std::string bytes;          // the frames, in order
    size_t first = 0;           // the position of the first of their records
    size_t end = 0;             // the position after the last
    size_t first_frame_bytes = 0;  // the size of the first frame
    uint64_t base = 0;             // the record file's length before them
    Digest32 first_id{};           // the id of the first of their records
  };
  // Refused (`Io`) when the file's length cannot be read: nothing is taken then.
  [[nodiscard]] Result<Taken> take_staged();
  // Appends `bytes` (frames of taken records, or a part of them) and flushes the file. On failure
  // the file may hold part of them.
  [[nodiscard]] Status write_taken(std::span<const char> bytes);
  // The taken records are in the file.
  void finish_taken(const Taken& taken);
  // Forgets every record not in the file, taken or staged (the list, the index, the frames).
  void drop_unwritten();

  // The record file's length now. Only where no taken frames are being written.
  [[nodiscard]] Result<uint64_t> file_length();
  // Cuts the record file back to `length` (what it held before a write that failed) and flushes
  // it: on success the file is again exactly what it was, whatever part of the write reached it.
  [[nodiscard]] Status cut_back(uint64_t length);

  // Whether frames for `records`, appended in order after everything staged, keep the file within
  // the limit. Writes nothing.
  [[nodiscard]] Status check_room(std::span<const model::Record> records);
  // The same for frames already encoded.
  [[nodiscard]] Status check_room_for(std::span<const EncodedFrame* const> frames);
  // Whether the directory's `records.log` is still the file the store has open (not renamed away
  // or replaced): one look-up of the name. Writes nothing.
  [[nodiscard]] Status check_record_file();

  std::span<const model::Record> records() const { return records_; }
  size_t size() const { return records_.size(); }
  const model::Record* find(const Digest32& id) const;
  std::optional<size_t> position(const Digest32& id) const;
  const std::filesystem::path& dir() const { return directory_->path(); }
  uint64_t max_log_bytes() const { return max_log_bytes_; }
  // The open log directory, through which every file of the log is reached.
  Directory& directory() const { return *directory_; }

 private:
  LogStore(std::unique_ptr<Directory> directory, uint64_t max_log_bytes)
      : directory_(std::move(directory)), max_log_bytes_(max_log_bytes) {}
  [[nodiscard]] Status load();

  std::unique_ptr<Directory> directory_;
  uint64_t max_log_bytes_;
  std::unique_ptr<File> file_;
  std::vector<model::Record> records_;
  size_t written_records_ = 0;  // the first this many records of the list are in the file
  std::string staged_;          // the frames of the records after those (and after any taken), in order
  // While taken frames are being written: the file's length before them, and their size. The room
  // check counts on these instead of asking the file, which only the writing thread touches.
  std::optional<uint64_t> taken_base_;
  uint64_t taken_bytes_ = 0;
  // Keyed hashing: the ids come from a file, and are indexed before replay has checked any of them.
  std::unordered_map<Digest32, size_t, IdHash, IdEqual> index_;
};

struct LogStore::Opened {
  LogStore store;
  std::unique_ptr<File> lock;
};

}  // namespace quillmar::log
