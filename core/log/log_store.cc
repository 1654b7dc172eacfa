/*
 * Keeps the record file's records in memory in file order, with an index from id to position, and
 * appends through three paths: append_frame writes and flushes one frame at once; stage collects
 * frames in memory for write_staged; take_staged hands the staged bytes to a group writer that
 * writes them with write_taken and then reports back through finish_taken or drop_unwritten.
 * written_records_ counts the records of records_ that are on file; those past it are staged, yet
 * already found by find and position. Room checks count the file, any taken but unfinished bytes
 * and the staged bytes against max_log_bytes_.
 */
#include "core/log/log_store.h"

#include <algorithm>
#include <limits>

#include "core/log/record_file.h"

namespace quillmar::log {

// The lock is taken before the record file is read, so a second writer fails with Locked before
// loading anything; the returned lock handle holds it for as long as the caller keeps it.
Result<LogStore::Opened> LogStore::open(FileSystem& fs, const std::filesystem::path& dir, uint64_t max_log_bytes) {
  auto directory = fs.open_directory(dir, true);
  if (!directory) return fail_io(directory.error());
  auto lock = (*directory)->open(kLockFileName, OpenMode::WriteOnly);
  if (!lock) return fail_io(lock.error());
  if (auto st = (*lock)->try_lock(); !st) {
    // Refused from try_lock means a lock held elsewhere; any other failure is reported as I/O.
    if (st.error().code == ErrorCode::Refused) return fail(LogError::locked());
    return fail_io(st.error());
  }
  auto file = (*directory)->open(kRecordFileName, OpenMode::ReadWrite);
  if (!file) return fail_io(file.error());
  // Flushed at every open, not only the one that made the files: an open that made them and was
  // killed before its flush leaves names that the next open must not take for durable.
  if (auto st = (*directory)->sync(); !st) return fail_io(st.error());
  LogStore store(std::move(*directory), max_log_bytes);
  store.file_ = std::move(*file);
  if (auto st = store.load(); !st) return std::unexpected(st.error());
  return Opened{std::move(store), std::move(*lock)};
}

// Looks the name up without following it and compares device and inode with the open handle; a
// missing, non-regular or different entry all give Replaced.
Status LogStore::check_record_file() {
  auto entry = directory_->look_up(kRecordFileName);
  if (!entry) return fail_io(entry.error());
  if (!*entry || !(*entry)->regular || (*entry)->identity != file_->identity()) {
    return fail(LogError::record_file_replaced());
  }
  return {};
}

Status LogStore::load() {
  auto bytes = read_record_file(*file_, max_log_bytes_);
  if (!bytes) return std::unexpected(bytes.error());
  auto scan = scan_frames(bytes->text(), max_log_bytes_);
  if (!scan) return std::unexpected(scan.error());
  const uint64_t read = bytes->size;
  // The file's bytes are released once the records are decoded.
  bytes->buffer = {};
  // Only now, with every complete frame read, may the torn tail go.
  if (scan->complete_bytes < read) {
    // A file of 1000 bytes whose complete frames end at 990 is cut to 990 and flushed.
    if (auto st = file_->truncate(scan->complete_bytes); !st) return fail_io(st.error());
    if (auto st = file_->sync(); !st) return fail_io(st.error());
  }
  // Later writes then append after the last complete frame.
  if (auto st = file_->seek_end(); !st) return fail_io(st.error());
  records_ = std::move(scan->records);
  // Every loaded record is on file, so none counts as staged.
  written_records_ = records_.size();
  index_.reserve(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) index_.emplace(records_[i].id, i);
  return {};
}

// While a group is taken but not finished, the file may be partly written, so its size is not
// used: the total starts at the length before the group plus the taken bytes. Staged bytes and
// each frame are added, with a sum past the uint64 range reported as LogTooLarge. File 1000,
// staged 200, frame 50, limit 1200: 1250 is refused.
Status LogStore::check_room_for(std::span<const EncodedFrame* const> frames) {
  uint64_t total = 0;
  if (taken_base_) {
    total = *taken_base_ + taken_bytes_;
  } else {
    auto length = file_->size();
    if (!length) return fail_io(length.error());
    total = *length;
  }
  if (staged_.size() > std::numeric_limits<uint64_t>::max() - total) {
    return fail(LogError::log_too_large(std::numeric_limits<uint64_t>::max(), max_log_bytes_));
  }
  total += staged_.size();
  for (const EncodedFrame* frame : frames) {
    if (frame->size() > std::numeric_limits<uint64_t>::max() - total) {
      return fail(LogError::log_too_large(std::numeric_limits<uint64_t>::max(), max_log_bytes_));
    }
    total += frame->size();
  }
  if (total > max_log_bytes_) return fail(LogError::log_too_large(total, max_log_bytes_));
  return {};
}

// Records are encoded only to measure them; the pointers are taken once the vector is full, so
// they stay valid.
Status LogStore::check_room(std::span<const model::Record> records) {
  std::vector<EncodedFrame> frames;
  frames.reserve(records.size());
  for (const model::Record& r : records) {
    auto frame = encode_frame(r);
    if (!frame) return std::unexpected(frame.error());
    frames.push_back(std::move(*frame));
  }
  std::vector<const EncodedFrame*> pointers;
  for (const EncodedFrame& f : frames) pointers.push_back(&f);
  return check_room_for(pointers);
}

Status LogStore::append(const model::Record& record) {
  auto frame = encode_frame(record);
  if (!frame) return std::unexpected(frame.error());
  return append_frame(record, *frame);
}

// Memory is updated only after the frame is written and flushed, so a failure leaves records_ and
// the index as they were.
Status LogStore::append_frame(const model::Record& record, const EncodedFrame& frame) {
  const EncodedFrame* one[] = {&frame};
  if (auto st = check_room_for(one); !st) return st;
  if (auto st = file_->seek_end(); !st) return fail_io(st.error());
  const auto* bytes = reinterpret_cast<const uint8_t*>(frame.bytes.data());
  if (auto st = write_all(*file_, {bytes, frame.bytes.size()}); !st) return fail_io(st.error());
  if (auto st = file_->sync(); !st) return fail_io(st.error());
  index_.emplace(record.id, records_.size());
  records_.push_back(record);
  written_records_ = records_.size();
  return {};
}

// The record is indexed before its bytes reach the file; bytes accumulate in staging order.
void LogStore::stage(const model::Record& record, const EncodedFrame& frame) {
  index_.emplace(record.id, records_.size());
  records_.push_back(record);
  staged_ += frame.bytes;
}

// With nothing staged the file is not touched.
Status LogStore::write_staged() {
  if (staged_.empty()) return {};
  if (auto st = file_->seek_end(); !st) return fail_io(st.error());
  if (auto st = write_all(*file_, {reinterpret_cast<const uint8_t*>(staged_.data()), staged_.size()}); !st) {
    return fail_io(st.error());
  }
  if (auto st = file_->sync(); !st) return fail_io(st.error());
  staged_.clear();
  written_records_ = records_.size();
  return {};
}

// Taken records run from written_records_ to the end; the first one is encoded again only to learn
// its frame size. taken_base_ keeps the file length before the write for room checks.
Result<LogStore::Taken> LogStore::take_staged() {
  auto length = file_->size();
  if (!length) return fail_io(length.error());
  Taken taken;
  taken.first = written_records_;
  taken.end = records_.size();
  if (taken.end > taken.first) {
    auto frame = encode_frame(records_[taken.first]);
    if (!frame) return std::unexpected(frame.error());
    taken.first_frame_bytes = frame->size();
    taken.first_id = records_[taken.first].id;
  }
  taken.bytes = std::move(staged_);
  // A moved-from string is valid but unspecified; clearing it lets new stages start empty.
  staged_.clear();
  taken_base_ = *length;
  taken.base = *length;
  taken_bytes_ = taken.bytes.size();
  return taken;
}

// Writes and flushes only; the records become written in finish_taken.
Status LogStore::write_taken(std::span<const char> bytes) {
  if (auto st = file_->seek_end(); !st) return fail_io(st.error());
  if (auto st = write_all(*file_, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}); !st) {
    return fail_io(st.error());
  }
  if (auto st = file_->sync(); !st) return fail_io(st.error());
  return {};
}

// Ends the taken window, so room checks go back to the file's own size.
void LogStore::finish_taken(const Taken& taken) {
  written_records_ = taken.end;
  taken_base_.reset();
  taken_bytes_ = 0;
}

Result<uint64_t> LogStore::file_length() {
  auto length = file_->size();
  if (!length) return fail_io(length.error());
  return *length;
}

Status LogStore::cut_back(uint64_t length) {
  if (auto st = file_->truncate(length); !st) return fail_io(st.error());
  if (auto st = file_->sync(); !st) return fail_io(st.error());
  // The next append starts at the new end.
  if (auto st = file_->seek_end(); !st) return fail_io(st.error());
  return {};
}

// Forgets every record past written_records_, with its index entry, and all staged and taken
// bytes.
void LogStore::drop_unwritten() {
  for (size_t i = written_records_; i < records_.size(); ++i) index_.erase(records_[i].id);
  records_.resize(written_records_);
  staged_.clear();
  taken_base_.reset();
  taken_bytes_ = 0;
}

// keep never falls below written_records_, so records on file survive: mark 5, written 7, size 9
// keeps 7.
void LogStore::drop_staged(const StageMark& mark) {
  const size_t keep = std::max(mark.records, written_records_);
  for (size_t i = keep; i < records_.size(); ++i) index_.erase(records_[i].id);
  records_.resize(keep);
  staged_.resize(std::min(mark.bytes, staged_.size()));
}

const model::Record* LogStore::find(const Digest32& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &records_[it->second];
}

// The position in file order, counting staged records.
std::optional<size_t> LogStore::position(const Digest32& id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quillmar::log
