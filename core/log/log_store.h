// The open record file of a log directory: the records in memory, in file order, with an index
// from id to position, and the durable append of one frame. It knows nothing of rules, verdicts
// or commit intents; the commit protocol and the writer are built on it.
#pragma once

#include <cstdint>
#include <cstring>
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

namespace quillmar::log {

// The largest size `records.log` may reach unless the opener says otherwise (64 MiB).
inline constexpr uint64_t DEFAULT_MAX_LOG_BYTES = 67108864;

inline constexpr std::string_view kLockFileName = ".lock";
inline constexpr std::string_view kRecordFileName = "records.log";

struct DigestHash {
  size_t operator()(const Digest32& d) const noexcept {
    // Ids are SHA-256 outputs: any eight of their bytes are already uniformly spread.
    size_t h;
    static_assert(sizeof(h) <= sizeof(Digest32));
    std::memcpy(&h, d.data(), sizeof(h));
    return h;
  }
};

class LogStore {
 public:
  struct Opened;

  // Claims `dir` (creating it and its parents), loads every complete frame of its record file,
  // cuts a torn last frame, and indexes the records. The lock handle comes back beside the store:
  // whoever keeps it keeps the directory. `fs` must outlive the store.
  [[nodiscard]] static LogResult<Opened> open(FileSystem& fs, const std::filesystem::path& dir,
                                              uint64_t max_log_bytes = DEFAULT_MAX_LOG_BYTES);

  // Appends one record as one frame, flushed to stable storage. On failure the records and the
  // index are unchanged, but the file may hold part of a frame: the caller must not write again
  // before the log is reopened.
  [[nodiscard]] LogStatus append(const model::Record& record);
  // The same for a frame the caller already encoded from `record`.
  [[nodiscard]] LogStatus append_frame(const model::Record& record, const EncodedFrame& frame);

  // Whether frames for `records`, appended in order, keep the file within the limit. Writes nothing.
  [[nodiscard]] LogStatus check_room(std::span<const model::Record> records);
  // The same for frames already encoded.
  [[nodiscard]] LogStatus check_room_for(std::span<const EncodedFrame* const> frames);

  std::span<const model::Record> records() const { return records_; }
  size_t size() const { return records_.size(); }
  const model::Record* find(const Digest32& id) const;
  std::optional<size_t> position(const Digest32& id) const;
  const std::filesystem::path& dir() const { return dir_; }
  uint64_t max_log_bytes() const { return max_log_bytes_; }
  FileSystem& file_system() const { return *fs_; }

 private:
  LogStore(FileSystem& fs, std::filesystem::path dir, uint64_t max_log_bytes)
      : fs_(&fs), dir_(std::move(dir)), max_log_bytes_(max_log_bytes) {}
  [[nodiscard]] LogStatus load();

  FileSystem* fs_;
  std::filesystem::path dir_;
  uint64_t max_log_bytes_;
  std::unique_ptr<File> file_;
  std::vector<model::Record> records_;
  std::unordered_map<Digest32, size_t, DigestHash> index_;
};

struct LogStore::Opened {
  LogStore store;
  std::unique_ptr<File> lock;
};

}  // namespace quillmar::log
