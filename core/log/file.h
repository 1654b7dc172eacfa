// The file operations of a log directory, behind a small interface: production runs on the
// operating system (`posix_file_system`), tests run the same log code over files that fail on
// demand or lose power. Every call goes to the file system; nothing is cached, so a length is
// always the file's true length. Failures are `ErrorCode::Io` with the operating system's
// description, except a lock held elsewhere, which is `ErrorCode::Refused`.
//
// A log's files are reached only through the open directory, by name: a directory renamed while
// it is open keeps its files together, and no file name is resolved through a path twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/error.h"

namespace quillmar::log {

enum class OpenMode : uint8_t {
  ReadOnly,       // read, never created
  ReadWrite,      // read and write, created if absent, never truncated
  WriteOnly,      // write, created if absent, never truncated
  WriteTruncate,  // write, created if absent, truncated if present
};

// Which file a name or a handle stands for: two equal identities are one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a directory entry is, looked at without following it.
struct EntryInfo {
  FileIdentity identity;
  bool regular = false;  // a regular file (not a link, directory, FIFO, socket or device)
};

// One open handle. Closed when destroyed; a failure to close is not reported (everything that
// matters was flushed before).
class File {
 public:
  virtual ~File() = default;

  [[nodiscard]] virtual Result<uint64_t> size() = 0;
  // The file this handle has open, as it was when it was opened.
  virtual FileIdentity identity() const = 0;
  // Reads at the current position into `out`; fewer bytes than asked (0 at the end) is no error.
  [[nodiscard]] virtual Result<size_t> read(std::span<uint8_t> out) = 0;
  // Writes a prefix of `bytes` at the current position, at least one byte unless `bytes` is empty,
  // and says how many; the caller loops for the rest.
  [[nodiscard]] virtual Result<size_t> write(std::span<const uint8_t> bytes) = 0;
  [[nodiscard]] virtual Status seek_end() = 0;
  [[nodiscard]] virtual Status truncate(uint64_t length) = 0;
  // Data and metadata to stable storage. The file's name is the directory's to flush.
  [[nodiscard]] virtual Status sync() = 0;
  // An exclusive lock over the whole file, without waiting. It conflicts with a lock taken through
  // any other open of the file, in this process or another, and lasts until this handle closes.
  [[nodiscard]] virtual Status try_lock() = 0;
};

// An open directory: its files by name. A name is one entry of the directory, never a path.
class Directory {
 public:
  virtual ~Directory() = default;

  // The regular file `name`. Nothing else is ever opened for reading or writing: a symbolic link
  // is not followed (not even a dangling one, to create its target), and a FIFO, socket, device or
  // directory in its place is refused without waiting on it, and so is a file with more than one
  // hard link (another name, perhaps outside the directory, for the same file). `created`, when
  // given, says whether this call made the file.
  [[nodiscard]] virtual Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode,
                                                           bool* created = nullptr) = 0;
  // Replaces `to` when it exists. Neither name is followed.
  [[nodiscard]] virtual Status rename(std::string_view from, std::string_view to) = 0;
  // The entry `name` as it is, without following it; nothing when there is no such entry.
  [[nodiscard]] virtual Result<std::optional<EntryInfo>> look_up(std::string_view name) = 0;
  // Deletes the entry `name` itself (a link, not its target). A missing entry is an error.
  [[nodiscard]] virtual Status remove(std::string_view name) = 0;
  // The directory's entries to stable storage: names created, renamed or removed before it.
  [[nodiscard]] virtual Status sync() = 0;
  // The path the directory was opened with.
  virtual const std::filesystem::path& path() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The directory `dir`. With `create`, it and its missing parents are made first, and every
  // directory that gained an entry is flushed, so that a directory made here survives a power
  // loss once anything in it has been flushed.
  [[nodiscard]] virtual Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& dir,
                                                                          bool create) = 0;
};

// The operating system's files. Stateless; one instance serves every log of the process.
FileSystem& posix_file_system();

// Writes every byte, looping over short writes.
[[nodiscard]] Status write_all(File& file, std::span<const uint8_t> bytes);

}  // namespace quillmar::log
