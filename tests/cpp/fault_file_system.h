// A file system that records every operation the log performs and fails the one it is told to:
// with ENOSPC or EIO, or as a short write (part of the bytes reach the file, then the disk is full).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/file.h"

namespace quillmar::testing {

// `Sync` flushes a file, `SyncDirectory` a directory's entries; `Stat` looks an entry up by name.
enum class FileOp {
  OpenDirectory,
  Open,
  Size,
  Read,
  Write,
  SeekEnd,
  Truncate,
  Sync,
  Lock,
  Rename,
  Stat,
  Remove,
  SyncDirectory
};

inline const char* op_name(FileOp op) {
  static const char* names[] = {"open_directory", "open", "size",   "read",   "write",  "seek_end",      "truncate",
                                "sync",           "lock", "rename", "stat",   "remove", "sync_directory"};
  return names[static_cast<int>(op)];
}

enum class FaultKind {
  NoSpace,        // the operation fails with ENOSPC, nothing done
  IoError,        // the operation fails with EIO, nothing done
  ShortThenFull,  // a write: a prefix reaches the file and is reported; the next write fails, ENOSPC
  ShortOnly,      // a write: a prefix reaches the file and is reported; later writes succeed
};

inline const char* fault_name(FaultKind k) {
  static const char* names[] = {"ENOSPC", "EIO", "short write then ENOSPC", "short write"};
  return names[static_cast<int>(k)];
}

struct FileEvent {
  FileOp op;
  std::string file;  // the file name only
};

class FaultFileSystem final : public log::FileSystem {
 public:
  explicit FaultFileSystem(log::FileSystem& base = log::posix_file_system()) : base_(base) {}

  // Every operation so far, in order.
  const std::vector<FileEvent>& trace() const { return trace_; }
  // Fails the operation with this position in the trace (0-based) as `kind` says.
  void fail_at(size_t position, FaultKind kind) { fault_ = Fault{position, kind}; }
  void clear_fault() { fault_.reset(); }
  bool fault_fired() const { return fired_; }
  // Flushes succeed without reaching the disk: for tests about what lands in a file, not when it
  // is durable, which would otherwise wait on the disk thousands of times.
  void skip_flushes() { skip_flushes_ = true; }

  Result<std::unique_ptr<log::Directory>> open_directory(const std::filesystem::path& dir, bool create) override {
    if (auto k = enter(FileOp::OpenDirectory, dir)) return std::unexpected(error_for(FileOp::OpenDirectory, dir, *k));
    auto opened = base_.open_directory(dir, create);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<FaultDirectory>(*this, std::move(*opened));
  }

 private:
  struct Fault {
    size_t position;
    FaultKind kind;
  };

  class FaultDirectory final : public log::Directory {
   public:
    FaultDirectory(FaultFileSystem& fs, std::unique_ptr<log::Directory> base) : fs_(fs), base_(std::move(base)) {}
    Result<std::unique_ptr<log::File>> open(std::string_view name, log::OpenMode mode, bool* created) override {
      const auto path = base_->path() / name;
      if (auto k = fs_.enter(FileOp::Open, path)) return std::unexpected(fs_.error_for(FileOp::Open, path, *k));
      auto file = base_->open(name, mode, created);
      if (!file) return std::unexpected(file.error());
      return std::make_unique<FaultFile>(fs_, std::move(*file), path);
    }
    Status rename(std::string_view from, std::string_view to) override {
      const auto path = base_->path() / from;
      if (auto k = fs_.enter(FileOp::Rename, path)) return std::unexpected(fs_.error_for(FileOp::Rename, path, *k));
      return base_->rename(from, to);
    }
    Result<std::optional<log::EntryInfo>> look_up(std::string_view name) override {
      const auto path = base_->path() / name;
      if (auto k = fs_.enter(FileOp::Stat, path)) return std::unexpected(fs_.error_for(FileOp::Stat, path, *k));
      return base_->look_up(name);
    }
    Status remove(std::string_view name) override {
      const auto path = base_->path() / name;
      if (auto k = fs_.enter(FileOp::Remove, path)) return std::unexpected(fs_.error_for(FileOp::Remove, path, *k));
      return base_->remove(name);
    }
    Status sync() override {
      const auto& path = base_->path();
      if (auto k = fs_.enter(FileOp::SyncDirectory, path)) {
        return std::unexpected(fs_.error_for(FileOp::SyncDirectory, path, *k));
      }
      if (fs_.skip_flushes_) return {};
      return base_->sync();
    }
    const std::filesystem::path& path() const override { return base_->path(); }

   private:
    FaultFileSystem& fs_;
    std::unique_ptr<log::Directory> base_;
  };

  class FaultFile final : public log::File {
   public:
    FaultFile(FaultFileSystem& fs, std::unique_ptr<log::File> base, std::filesystem::path path)
        : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}
    Result<uint64_t> size() override {
      if (auto k = fs_.enter(FileOp::Size, path_)) return std::unexpected(fs_.error_for(FileOp::Size, path_, *k));
      return base_->size();
    }
    log::FileIdentity identity() const override { return base_->identity(); }
    Result<size_t> read(std::span<uint8_t> out) override {
      if (auto k = fs_.enter(FileOp::Read, path_)) return std::unexpected(fs_.error_for(FileOp::Read, path_, *k));
      return base_->read(out);
    }
    Result<size_t> write(std::span<const uint8_t> bytes) override {
      const std::optional<FaultKind> fault = fs_.enter(FileOp::Write, path_);
      if (full_) return std::unexpected(fs_.os_error(FileOp::Write, path_, ENOSPC));
      if (!fault) return base_->write(bytes);
      const bool short_kind = *fault == FaultKind::ShortThenFull || *fault == FaultKind::ShortOnly;
      if (!short_kind) return std::unexpected(fs_.error_for(FileOp::Write, path_, *fault));
      if (*fault == FaultKind::ShortThenFull) full_ = true;
      if (bytes.size() > 1) return base_->write(bytes.first(bytes.size() / 2));
      if (full_) return std::unexpected(fs_.os_error(FileOp::Write, path_, ENOSPC));
      return base_->write(bytes);
    }
    Status seek_end() override {
      if (auto k = fs_.enter(FileOp::SeekEnd, path_)) return std::unexpected(fs_.error_for(FileOp::SeekEnd, path_, *k));
      return base_->seek_end();
    }
    Status truncate(uint64_t length) override {
      if (auto k = fs_.enter(FileOp::Truncate, path_)) return std::unexpected(fs_.error_for(FileOp::Truncate, path_, *k));
      return base_->truncate(length);
    }
    Status sync() override {
      if (auto k = fs_.enter(FileOp::Sync, path_)) return std::unexpected(fs_.error_for(FileOp::Sync, path_, *k));
      if (fs_.skip_flushes_) return {};
      return base_->sync();
    }
    Status try_lock() override {
      if (auto k = fs_.enter(FileOp::Lock, path_)) return std::unexpected(fs_.error_for(FileOp::Lock, path_, *k));
      return base_->try_lock();
    }

   private:
    FaultFileSystem& fs_;
    std::unique_ptr<log::File> base_;
    std::filesystem::path path_;
    bool full_ = false;
  };

  Error os_error(FileOp op, const std::filesystem::path& path, int err) const {
    return {ErrorCode::Io, std::string("injected: ") + op_name(op) + " " + path.filename().string() + ": " +
                               std::strerror(err)};
  }

  // The error an operation fails with under `kind`; a short write of anything but a write is a full disk.
  Error error_for(FileOp op, const std::filesystem::path& path, FaultKind kind) const {
    return os_error(op, path, kind == FaultKind::IoError ? EIO : ENOSPC);
  }

  // Records the operation; says how to fail it when it is the chosen one.
  std::optional<FaultKind> enter(FileOp op, const std::filesystem::path& path) {
    const size_t position = trace_.size();
    // A directory given as "a/b/" is named by its last component all the same.
    const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    trace_.push_back({op, named.filename().string()});
    if (!fault_ || fault_->position != position) return std::nullopt;
    fired_ = true;
    return fault_->kind;
  }

  log::FileSystem& base_;
  std::vector<FileEvent> trace_;
  std::optional<Fault> fault_;
  bool fired_ = false;
  bool skip_flushes_ = false;
};

// The directory `dir` (which must exist) opened through `fs`; fails the test when it cannot be.
inline std::unique_ptr<log::Directory> open_dir(const std::filesystem::path& dir,
                                                log::FileSystem& fs = log::posix_file_system()) {
  auto opened = fs.open_directory(dir, false);
  EXPECT_TRUE(opened) << opened.error().message;
  return opened ? std::move(*opened) : nullptr;
}

}  // namespace quillmar::testing
