// POSIX implementation of the log's file interface: every file is opened relative to its open
// directory, without following links, and checked to be a regular file before it is used.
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

// What a directory entry is, in words, for a message refusing it.
const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

Error not_regular(const std::filesystem::path& path, mode_t mode) {
  return {ErrorCode::Io, "open " + path.string() + ": " + kind_of(mode) +
                             ", not a regular file; a log opens regular files only and follows no links"};
}

Error many_links(const std::filesystem::path& path, nlink_t links) {
  return {ErrorCode::Io, "open " + path.string() + ": a file with " + std::to_string(links) +
                             " hard links, which may be written through another name outside the directory; "
                             "a log opens regular files of one link only and follows no links"};
}

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int close_keeping_errno(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::filesystem::path path, FileIdentity identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(os_error("stat", path_, errno));
    return static_cast<uint64_t>(st.st_size);
  }

  FileIdentity identity() const override { return identity_; }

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
  FileIdentity identity_;
};

int access_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadOnly:
      return O_RDONLY;
    case OpenMode::ReadWrite:
      return O_RDWR;
    case OpenMode::WriteOnly:
    case OpenMode::WriteTruncate:
      return O_WRONLY;
  }
  return O_RDONLY;
}

// One entry name: no separator, not empty, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

class PosixDirectory final : public Directory {
 public:
  PosixDirectory(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  Result<std::unique_ptr<File>> open(std::string_view name, OpenMode mode, bool* created) override {
    if (created) *created = false;
    const std::filesystem::path path = path_ / name;
    if (!plain_name(name)) return std::unexpected(os_error("open", path, EINVAL));
    const std::string n(name);
    // Never follows a link; never waits on a FIFO (whose open would block until a peer came),
    // which is refused below like anything else that is not a regular file.
    const int base = access_flags(mode) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    const bool may_create = mode != OpenMode::ReadOnly;
    int fd = -1;
    for (;;) {
      // The file as it is first; only when it is missing is it made, exclusively, so that the
      // caller learns whether its name is new (and the directory needs a flush).
      fd = ::openat(fd_, n.c_str(), base | (mode == OpenMode::WriteTruncate ? O_TRUNC : 0));
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      if (errno != ENOENT || !may_create) return std::unexpected(open_error(n, path, errno));
      fd = ::openat(fd_, n.c_str(), base | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        if (created) *created = true;
        break;
      }
      if (errno == EEXIST || errno == EINTR) continue;  // made by someone else meanwhile: open that
      return std::unexpected(open_error(n, path, errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      close_keeping_errno(fd);
      return std::unexpected(os_error("stat", path, errno));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(not_regular(path, st.st_mode));
    }
    // A hard link is a link too: the same file under a name elsewhere, where it can be written.
    if (st.st_nlink > 1) {
      ::close(fd);
      return std::unexpected(many_links(path, st.st_nlink));
    }
    // Blocking calls from here on, as for any regular file (where the flag means nothing anyway).
    if (::fcntl(fd, F_SETFL, 0) != 0) {
      close_keeping_errno(fd);
      return std::unexpected(os_error("open", path, errno));
    }
    return std::make_unique<PosixFile>(fd, path, identity_of(st));
  }

  Status rename(std::string_view from, std::string_view to) override {
    const std::filesystem::path path = path_ / from;
    if (!plain_name(from) || !plain_name(to)) return std::unexpected(os_error("rename", path, EINVAL));
    if (::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0) {
      return std::unexpected(os_error("rename", path, errno));
    }
    return {};
  }

  Result<std::optional<EntryInfo>> look_up(std::string_view name) override {
    const std::filesystem::path path = path_ / name;
    if (!plain_name(name)) return std::unexpected(os_error("stat", path, EINVAL));
    struct stat st;
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::optional<EntryInfo>();
      return std::unexpected(os_error("stat", path, errno));
    }
    return std::optional<EntryInfo>(EntryInfo{identity_of(st), S_ISREG(st.st_mode)});
  }

  Status remove(std::string_view name) override {
    const std::filesystem::path path = path_ / name;
    if (!plain_name(name)) return std::unexpected(os_error("remove", path, EINVAL));
    if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(os_error("remove", path, errno));
    return {};
  }

  Status sync() override {
    for (;;) {
      if (::fsync(fd_) == 0) return {};
      if (errno != EINTR) return std::unexpected(os_error("sync", path_, errno));
    }
  }

  const std::filesystem::path& path() const override { return path_; }

 private:
  // Why `name` could not be opened; for an entry that is there but is no regular file (a link, or
  // a FIFO or socket nobody listens on), what it is.
  Error open_error(const std::string& name, const std::filesystem::path& path, int err) const {
    if (err == ELOOP || err == ENXIO || err == EISDIR || err == EWOULDBLOCK || err == ENODEV || err == EOPNOTSUPP) {
      struct stat st;
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        return not_regular(path, st.st_mode);
      }
    }
    return os_error("open", path, err);
  }

  int fd_;
  std::filesystem::path path_;
};

int open_directory_fd(const std::filesystem::path& dir) {
  for (;;) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

Status sync_fd(int fd, const std::filesystem::path& dir) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return std::unexpected(os_error("sync", dir, errno));
  }
}

// Opens `dir`, making it and its missing parents first; each parent that gains an entry is
// flushed before the entry is used.
Result<int> open_or_make(const std::filesystem::path& dir, int depth) {
  int fd = open_directory_fd(dir);
  if (fd >= 0) return fd;
  if (errno != ENOENT) return std::unexpected(os_error("open directory", dir, errno));
  const std::filesystem::path name = dir.filename();
  const std::filesystem::path parent = dir.parent_path();
  // Nothing left to make (a root that is missing), or a path too deep to be real.
  if (name.empty() || name == "." || name == ".." || depth > 256) {
    return std::unexpected(os_error("create directory", dir, ENOENT));
  }
  auto parent_fd = open_or_make(parent, depth + 1);
  if (!parent_fd) return std::unexpected(parent_fd.error());
  Status made = {};
  if (::mkdirat(*parent_fd, name.c_str(), 0755) == 0) {
    made = sync_fd(*parent_fd, parent.empty() ? std::filesystem::path(".") : parent);
  } else if (errno != EEXIST) {
    made = std::unexpected(os_error("create directory", dir, errno));
  }
  ::close(*parent_fd);
  if (!made) return std::unexpected(made.error());
  fd = open_directory_fd(dir);
  if (fd < 0) return std::unexpected(os_error("open directory", dir, errno));
  return fd;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& dir, bool create) override {
    // "a/b/" names the directory "a/b".
    std::filesystem::path path = dir;
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    int fd = -1;
    if (create) {
      auto made = open_or_make(path, 0);
      if (!made) return std::unexpected(made.error());
      fd = *made;
    } else {
      fd = open_directory_fd(path);
      if (fd < 0) return std::unexpected(os_error("open directory", dir, errno));
    }
    return std::make_unique<PosixDirectory>(fd, dir);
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
