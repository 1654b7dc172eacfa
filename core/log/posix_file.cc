// POSIX implementation of the log's file interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "core/log/file.h"

namespace quillmar::log {
namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return {ErrorCode::Io, std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(os_error("stat", path_, errno));
    return static_cast<uint64_t>(st.st_size);
  }

  Result<size_t> read(std::span<uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error("read", path_, errno));
    }
  }

  Result<size_t> write(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) return 0;
    for (;;) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) return static_cast<size_t>(n);
      // A regular file that accepts nothing without an error is out of room: say so rather than loop.
      if (n == 0) return std::unexpected(os_error("write", path_, ENOSPC));
      if (errno != EINTR) return std::unexpected(os_error("write", path_, errno));
    }
  }

  Status seek_end() override {
    if (::lseek(fd_, 0, SEEK_END) < 0) return std::unexpected(os_error("seek", path_, errno));
    return {};
  }

  Status truncate(uint64_t length) override {
    if (length > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(os_error("truncate", path_, EFBIG));
    for (;;) {
      if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return {};
      if (errno != EINTR) return std::unexpected(os_error("truncate", path_, errno));
    }
  }

  Status sync() override {
    for (;;) {
      if (::fsync(fd_) == 0) return {};
      if (errno != EINTR) return std::unexpected(os_error("sync", path_, errno));
    }
  }

  Status try_lock() override {
    // Open-file-description locks: unlike classic record locks they conflict between two opens
    // in one process, and unlike those they are not dropped when any other descriptor of the
    // same file closes. Length 0 covers the whole file, however long it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    for (;;) {
      if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return {};
      if (errno == EAGAIN || errno == EACCES) return fail(ErrorCode::Refused, "lock held through another handle");
      if (errno != EINTR) return std::unexpected(os_error("lock", path_, errno));
    }
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Status create_directories(const std::filesystem::path& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ErrorCode::Io, "create directory " + dir.string() + ": " + ec.message());
    return {};
  }

  Result<std::unique_ptr<File>> open(const std::filesystem::path& path, OpenMode mode) override {
    int flags = O_CLOEXEC | (mode == OpenMode::ReadOnly ? 0 : O_CREAT);
    switch (mode) {
      case OpenMode::ReadOnly:
        flags |= O_RDONLY;
        break;
      case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::WriteOnly:
        flags |= O_WRONLY;
        break;
      case OpenMode::WriteTruncate:
        flags |= O_WRONLY | O_TRUNC;
        break;
    }
    for (;;) {
      const int fd = ::open(path.c_str(), flags, 0644);
      if (fd >= 0) return std::make_unique<PosixFile>(fd, path);
      if (errno != EINTR) return std::unexpected(os_error("open", path, errno));
    }
  }

  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error("rename", from, errno));
    return {};
  }

  Status stat(const std::filesystem::path& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error("stat", path, errno));
    return {};
  }

  Status remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error("remove", path, errno));
    return {};
  }
};

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
  return fs;
}

Status write_all(File& file, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = file.write(bytes);
    if (!n) return std::unexpected(n.error());
    // The interface promises progress; a file that breaks the promise must not hang the writer.
    if (*n == 0 || *n > bytes.size()) return fail(ErrorCode::Io, "write made no progress");
    bytes = bytes.subspan(*n);
  }
  return {};
}

}  // namespace quillmar::log
