#include "core/source/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/excerpt.h"
#include "core/base/utf8.h"
#include "core/json/canonical.h"

namespace quillmar::source {
namespace {


// File contents go through SHA-256 in blocks of this size: large enough that a read costs little
// beside the hashing, small enough to stay in the level-2 cache the hash reads it from on every
// machine of this kind (512 KiB on AMD EPYC cores, 1 to 2 MiB on recent Intel Xeon cores).
constexpr size_t kBlockSize = size_t{128} << 10;

// Directories of the walk's path kept open at most. Deeper ones close the highest and reopen it
// through ".." on the way back, so a tree of any depth takes a bounded number of descriptors.
constexpr size_t kOpenDirectories = 16;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

[[nodiscard]] std::unexpected<Error> walk_error(std::string message) { return fail(ErrorCode::Refused, std::move(message)); }
std::unexpected<Error> walk_error(std::string_view message) { return walk_error(std::string(message)); }

// "<what> <path>: <the system's description>"
[[nodiscard]] std::unexpected<Error> os_error(std::string_view what, std::string_view path, int err) {
  return fail(ErrorCode::Io, std::string(what) + " " + path_excerpt(path) + ": " + std::generic_category().message(err));
}

// A file or directory that is not what it was a moment before: the tree changed under the walk.
[[nodiscard]] std::unexpected<Error> changed_error(std::string_view what, std::string_view path) {
  return fail(ErrorCode::Io, std::string(what) + " " + path_excerpt(path) + " changed while it was read");
}

const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of unknown type";
}

[[nodiscard]] std::unexpected<Error> special_file_error(std::string_view path, mode_t mode) {
  return walk_error("cannot hash " + path_excerpt(path) + ": " + special_kind(mode) +
                    " is not a regular file, directory or symbolic link");
}

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A subdirectory met while its parent was read, waiting to be walked.
struct Subdirectory {
  std::string name;
  struct stat seen;  // as it was when its parent was read
};

// A directory on the path from the root to where the walk stands. Each is opened relative to the
// one above it and checked to be the directory its parent listed, so nothing between the root and
// an entry is ever looked up by a path that could have been swapped meanwhile.
struct Frame {
  std::string rel;  // "" for the root
  struct stat seen;
  Fd fd;                             // closed when the walk is deep below it
  std::vector<Subdirectory> waiting;  // to walk, in reverse name order: the next is at the back
};

class Walker {
 public:
  Walker(const std::string& root, const Gitlinks& gitlinks, const WalkProgress* progress)
      : root_(root), gitlinks_(gitlinks), progress_(progress) {}

  Result<std::vector<ManifestEntry>> run() {
    Fd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!root.open()) return os_error("cannot open directory", root_, errno);
    struct stat st;
    if (::fstat(root.get(), &st) != 0) return os_error("cannot read metadata of", root_, errno);
    frames_.push_back(Frame{"", st, std::move(root), {}});
    if (auto r = read_directory(frames_.back()); !r) return std::unexpected(r.error());
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.waiting.empty()) {
        if (auto r = leave(); !r) return std::unexpected(r.error());
        continue;
      }
      Subdirectory next = std::move(top.waiting.back());
      top.waiting.pop_back();
      if (auto r = enter(top, next); !r) return std::unexpected(r.error());
      if (auto r = read_directory(frames_.back()); !r) return std::unexpected(r.error());
    }
    if (auto st = add_gitlinks(); !st) return std::unexpected(st.error());
    return std::move(entries_);
  }

 private:
  std::string full_path(std::string_view rel) const {
    if (rel.empty()) return root_;
    std::string out = root_;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
  }

  std::string child_rel(std::string_view prefix, std::string_view name) const {
    return prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
  }

  // Opens `sub` of `parent` and puts it on top of the path.
  Result<void> enter(const Frame& parent, const Subdirectory& sub) {
    std::string rel = child_rel(parent.rel, sub.name);
    Fd fd(::openat(parent.fd.get(), sub.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.open()) return os_error("cannot open directory", full_path(rel), errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot read metadata of", full_path(rel), errno);
    if (!same_file(st, sub.seen)) return changed_error("directory", full_path(rel));
    frames_.push_back(Frame{std::move(rel), st, std::move(fd), {}});
    // Close the highest directory still open when the path holds too many open.
    if (++open_count_ > kOpenDirectories) {
      while (!frames_[lowest_open_].fd.open()) ++lowest_open_;
      frames_[lowest_open_].fd.reset();
      --open_count_;
    }
    return {};
  }

  // Takes the top directory off the path, reopening the one below through ".." if it was closed.
  Result<void> leave() {
    Frame& top = frames_.back();
    if (frames_.size() > 1) {
      Frame& below = frames_[frames_.size() - 2];
      if (!below.fd.open()) {
        below.fd = Fd(::openat(top.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (!below.fd.open()) return os_error("cannot open directory", full_path(below.rel), errno);
        struct stat st;
        if (::fstat(below.fd.get(), &st) != 0) return os_error("cannot read metadata of", full_path(below.rel), errno);
        // Moved elsewhere meanwhile: ".." is no longer the directory the walk came from.
        if (!same_file(st, below.seen)) return changed_error("directory", full_path(below.rel));
        ++open_count_;
        lowest_open_ = std::min(lowest_open_, frames_.size() - 2);
      }
    }
    if (top.fd.open()) --open_count_;
    frames_.pop_back();
    return {};
  }

  Result<void> list_names(const Frame& dir, std::vector<std::string>& names) {
    // fdopendir owns the descriptor it is given: give it a duplicate and keep ours for openat.
    const int dup = ::fcntl(dir.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return os_error("cannot read directory", full_path(dir.rel), errno);
    DIR* d = ::fdopendir(dup);
    if (d == nullptr) {
      const int err = errno;
      ::close(dup);
      return os_error("cannot read directory", full_path(dir.rel), err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) return os_error("cannot read directory", full_path(dir.rel), errno);
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    return {};
  }

  // Steps of one directory: every entry in byte order of its name; files and links are hashed
  // now, subdirectories wait their turn on the frame.
  Result<void> read_directory(Frame& dir) {
    std::vector<std::string> names;
    if (auto st = list_names(dir, names); !st) return st;
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
    std::vector<Subdirectory> subdirs;
    for (std::string& name : names) {
      std::string rel = child_rel(dir.rel, name);
      if (!is_utf8(name)) return walk_error(std::string(kNonUtf8PathMessage) + ": " + path_excerpt(full_path(rel)));
      if (name == ".git") continue;
      if (gitlinks_.contains(rel)) continue;
      struct stat st;
      if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_error("cannot read metadata of", full_path(rel), errno);
      }
      if (S_ISDIR(st.st_mode)) {
        subdirs.push_back(Subdirectory{std::move(name), st});
        continue;
      }
      Digest32 digest;
      EntryMode mode;
      if (S_ISLNK(st.st_mode)) {
        if (auto h = hash_link(dir.fd.get(), name, rel, st, digest); !h) return h;
        mode = EntryMode::Symlink;
      } else if (S_ISREG(st.st_mode)) {
        if (auto h = hash_file(dir.fd.get(), name, rel, digest); !h) return h;
        mode = EntryMode::File;
      } else {
        return special_file_error(full_path(rel), st.st_mode);
      }
      entries_.push_back(ManifestEntry{std::move(rel), mode, digest});
      if (progress_ != nullptr) (*progress_)(entries_.size(), bytes_read_);
    }
    // Taken from the back: kept in reverse so subdirectories are walked in name order.
    dir.waiting.assign(std::make_move_iterator(subdirs.rbegin()), std::make_move_iterator(subdirs.rend()));
    return {};
  }

  Result<void> hash_file(int dirfd, const std::string& name, std::string_view rel, Digest32& out) {
    // No following and no blocking: if the entry was swapped for a link or a FIFO since it was
    // looked at, the open fails or the check below refuses what was opened.
    const Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.open()) return os_error("cannot open", full_path(rel), errno);
    struct stat before;
    if (::fstat(fd.get(), &before) != 0) return os_error("cannot read metadata of", full_path(rel), errno);
    if (!S_ISREG(before.st_mode)) return special_file_error(full_path(rel), before.st_mode);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; its failure changes nothing
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
    uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer_.get(), kBlockSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error("cannot read", full_path(rel), errno);
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      sha_.update(std::span<const uint8_t>(buffer_.get(), static_cast<size_t>(n)));
      bytes_read_ += static_cast<uint64_t>(n);
      if (progress_ != nullptr) (*progress_)(entries_.size(), bytes_read_);
    }
    out = sha_.finish();
    // A file written to while it was read gives a hash of neither state: refused when its length or
    // modification time moved, or when what was read is not the length it had.
    struct stat after;
    if (::fstat(fd.get(), &after) != 0) return os_error("cannot read metadata of", full_path(rel), errno);
    if (total != static_cast<uint64_t>(before.st_size) || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
      return changed_error("file", full_path(rel));
    }
    return {};
  }

  Result<void> hash_link(int dirfd, const std::string& name, std::string_view rel, const struct stat& st,
                         Digest32& out) {
    // st_size is the target's length on most file systems but 0 on some: grow until it fits.
    size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
    for (;;) {
      link_.resize(size);
      const ssize_t n = ::readlinkat(dirfd, name.c_str(), link_.data(), size);
      if (n < 0) return os_error("cannot read link", full_path(rel), errno);
      if (static_cast<size_t>(n) < size) {
        link_.resize(static_cast<size_t>(n));
        break;
      }
      size *= 2;
    }
    if (!is_utf8(link_)) return walk_error(std::string(kNonUtf8PathMessage) + ": " + path_excerpt(full_path(rel)));
    out = crypto::sha256(link_);
    return {};
  }

  Result<void> add_gitlinks() {
    if (gitlinks_.empty()) return {};
    std::unordered_set<std::string_view> walked;
    walked.reserve(entries_.size());
    for (const ManifestEntry& e : entries_) walked.insert(e.path);
    std::vector<ManifestEntry> links;
    for (const auto& [path, oid] : gitlinks_) {  // ascending path order
      if (walked.contains(path)) return walk_error(kGitlinkCollisionMessage);
      if ((oid.size() != 40 && oid.size() != 64) || !std::all_of(oid.begin(), oid.end(), is_lower_hex)) {
        return walk_error(kGitlinkOidMessage);
      }
      links.push_back(ManifestEntry{path, EntryMode::Gitlink, crypto::sha256(oid)});
    }
    for (ManifestEntry& e : links) entries_.push_back(std::move(e));
    return {};
  }

  const std::string& root_;
  const Gitlinks& gitlinks_;
  const WalkProgress* progress_;
  uint64_t bytes_read_ = 0;
  std::vector<Frame> frames_;
  size_t open_count_ = 1;   // descriptors of frames_ open; the root's from the start
  size_t lowest_open_ = 0;  // no frame below this index holds an open descriptor
  std::vector<ManifestEntry> entries_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::string link_;
  crypto::Sha256 sha_;
};

}  // namespace

std::string_view mode_text(EntryMode mode) {
  switch (mode) {
    case EntryMode::File: return "100644";
    case EntryMode::Executable: return "100755";
    case EntryMode::Symlink: return "120000";
    case EntryMode::Gitlink: return "160000";
  }
  return "100644";
}

Result<std::vector<ManifestEntry>> walk_tree(const std::string& dir, const Gitlinks& gitlinks,
                                             const WalkProgress* progress) {
  return Walker(dir, gitlinks, progress).run();
}

Result<std::vector<ManifestEntry>> manifest_order(std::vector<ManifestEntry> entries) {
  // Repeats are found in byte order, which needs nothing of the paths; the member order of
  // canonical JSON (UTF-16 code units) is only defined for valid UTF-8, which the walk ensures.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].path == entries[i - 1].path) {
      return std::unexpected(Error{ErrorCode::Refused, std::string(kDuplicatePathsMessage)});
    }
  }
  for (const ManifestEntry& e : entries) {
    if (!is_utf8(e.path)) {
      return std::unexpected(Error{ErrorCode::Refused, std::string(kNonUtf8PathMessage) + ": " + path_excerpt(e.path)});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return json::key_less(a.path, b.path); });
  return entries;
}

Result<std::string> manifest_canonical(std::span<const ManifestEntry> entries) {
  auto ordered = manifest_order(std::vector<ManifestEntry>(entries.begin(), entries.end()));
  if (!ordered) return std::unexpected(ordered.error());
  std::string out;
  out.reserve(16 + ordered->size() * 128);
  json::CanonicalWriter w(out);
  w.begin_object();
  for (const ManifestEntry& e : *ordered) {
    w.key(e.path);
    w.begin_object();
    w.key("mode");
    w.string(mode_text(e.mode));
    w.key("sha256");
    w.hex(e.sha256);
    w.end_object();
  }
  w.end_object();
  // Only numbers can lack a canonical form, and a manifest holds none.
  return out;
}

Result<Digest32> manifest_hash(std::span<const ManifestEntry> entries) {
  auto bytes = manifest_canonical(entries);
  if (!bytes) return std::unexpected(bytes.error());
  return crypto::sha256(*bytes);
}

std::string cannot_walk_message(std::string_view dir, std::string_view why) {
  return "cannot walk tree " + path_excerpt(dir) + ": " + std::string(why);
}

}  // namespace quillmar::source
