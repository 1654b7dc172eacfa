// The file operations of a log directory, behind a small interface: production runs on the
// operating system (`posix_file_system`), tests run the same log code over files that fail on
// demand. Every call goes to the file system; nothing is cached, so a length is always the
// file's true length. Failures are `ErrorCode::Io` with the operating system's description, except
// a lock held elsewhere, which is `ErrorCode::Refused`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/base/error.h"

namespace quillmar::log {

enum class OpenMode : uint8_t {
  ReadOnly,       // read, never created
  ReadWrite,      // read and write, created if absent, never truncated
  WriteOnly,      // write, created if absent, never truncated
  WriteTruncate,  // write, created if absent, truncated if present
};

// One open handle. Closed when destroyed; a failure to close is not reported (everything that
// matters was flushed before).
class File {
 public:
  virtual ~File() = default;

  [[nodiscard]] virtual Result<uint64_t> size() = 0;
  // Reads at the current position into `out`; fewer bytes than asked (0 at the end) is no error.
  [[nodiscard]] virtual Result<size_t> read(std::span<uint8_t> out) = 0;
  // Writes a prefix of `bytes` at the current position, at least one byte unless `bytes` is empty,
  // and says how many; the caller loops for the rest.
  [[nodiscard]] virtual Result<size_t> write(std::span<const uint8_t> bytes) = 0;
  [[nodiscard]] virtual Status seek_end() = 0;
  [[nodiscard]] virtual Status truncate(uint64_t length) = 0;
  // Data and metadata to stable storage.
  [[nodiscard]] virtual Status sync() = 0;
  // An exclusive lock over the whole file, without waiting. It conflicts with a lock taken through
  // any other open of the file, in this process or another, and lasts until this handle closes.
  [[nodiscard]] virtual Status try_lock() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The directory and its missing parents; an existing directory is fine.
  [[nodiscard]] virtual Status create_directories(const std::filesystem::path& dir) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<File>> open(const std::filesystem::path& path, OpenMode mode) = 0;
  // Replaces `to` when it exists.
  [[nodiscard]] virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Succeeds when the metadata of `path` can be read (without following a final symbolic link).
  [[nodiscard]] virtual Status stat(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual Status remove(const std::filesystem::path& path) = 0;
};

// The operating system's files. Stateless; one instance serves every log of the process.
FileSystem& posix_file_system();

// Writes every byte, looping over short writes.
[[nodiscard]] Status write_all(File& file, std::span<const uint8_t> bytes);

}  // namespace quillmar::log
