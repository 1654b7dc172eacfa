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

#include "core/json/canonical.h"

namespace quillmar::source {
namespace {


// File contents go through SHA-256 in blocks of this size: large enough that a read costs
// little beside the hashing, small enough to stay in the cache the hash reads it from.
constexpr size_t kBlockSize = size_t{1} << 20;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::unexpected<Error> walk_error(std::string message) { return fail(ErrorCode::Refused, std::move(message)); }
std::unexpected<Error> walk_error(std::string_view message) { return walk_error(std::string(message)); }

// "<what> <path>: <the system's description>"
std::unexpected<Error> os_error(std::string_view what, std::string_view path, int err) {
  return fail(ErrorCode::Io, std::string(what) + " " + std::string(path) + ": " + std::generic_category().message(err));
}

const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a file of unknown type";
}

std::unexpected<Error> special_file_error(std::string_view path, mode_t mode) {
  return walk_error("cannot hash " + std::string(path) + ": " + special_kind(mode) +
                    " is not a regular file, directory or symbolic link");
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A directory stays open while subdirectories opened relative to it wait in the work list,
// so nothing between the root and an entry is ever looked up by name again.
using SharedFd = std::shared_ptr<const Fd>;

class Walker {
 public:
  Walker(const std::string& root, const Gitlinks& gitlinks) : root_(root), gitlinks_(gitlinks) {}

  Result<std::vector<ManifestEntry>> run() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return os_error("cannot open directory", root_, errno);
    auto root = std::make_shared<const Fd>(fd);
    if (auto st = read_directory(root, ""); !st) return std::unexpected(st.error());
    while (!work_.empty()) {
      Pending next = std::move(work_.back());
      work_.pop_back();
      const int sub = ::openat(next.parent->get(), next.name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (sub < 0) return os_error("cannot open directory", full_path(next.rel), errno);
      auto dir = std::make_shared<const Fd>(sub);
      next.parent.reset();
      if (auto st = read_directory(dir, next.rel); !st) return std::unexpected(st.error());
    }
    if (auto st = add_gitlinks(); !st) return std::unexpected(st.error());
    return std::move(entries_);
  }

 private:
  struct Pending {
    SharedFd parent;
    std::string name;
    std::string rel;
  };

  std::string full_path(std::string_view rel) const {
    if (rel.empty()) return root_;
    std::string out = root_;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(rel);
    return out;
  }

  Result<void> list_names(int dirfd, std::string_view rel, std::vector<std::string>& names) {
    // fdopendir owns the descriptor it is given: give it a duplicate and keep ours for openat.
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return os_error("cannot read directory", full_path(rel), errno);
    DIR* d = ::fdopendir(dup);
    if (d == nullptr) {
      const int err = errno;
      ::close(dup);
      return os_error("cannot read directory", full_path(rel), err);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) return os_error("cannot read directory", full_path(rel), errno);
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    return {};
  }

  // Steps of one directory: every entry in byte order of its name; files and links are hashed
  // now, subdirectories go on the work list.
  Result<void> read_directory(const SharedFd& dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (auto st = list_names(dir->get(), prefix, names); !st) return st;
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
    std::vector<Pending> subdirs;
    for (std::string& name : names) {
      if (!is_utf8(name)) return walk_error(kNonUtf8PathMessage);
      if (name == ".git") continue;
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (gitlinks_.contains(rel)) continue;
      struct stat st;
      if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return os_error("cannot read metadata of", full_path(rel), errno);
      }
      if (S_ISDIR(st.st_mode)) {
        subdirs.push_back(Pending{dir, std::move(name), std::move(rel)});
        continue;
      }
      Digest32 digest;
      EntryMode mode;
      if (S_ISLNK(st.st_mode)) {
        if (auto h = hash_link(dir->get(), name, rel, st, digest); !h) return h;
        mode = EntryMode::Symlink;
      } else if (S_ISREG(st.st_mode)) {
        if (auto h = hash_file(dir->get(), name, rel, digest); !h) return h;
        mode = EntryMode::File;
      } else {
        return special_file_error(full_path(rel), st.st_mode);
      }
      entries_.push_back(ManifestEntry{std::move(rel), mode, digest});
    }
    // Popped from the back: push in reverse so subdirectories are walked in name order.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) work_.push_back(std::move(*it));
    return {};
  }

  Result<void> hash_file(int dirfd, const std::string& name, std::string_view rel, Digest32& out) {
    // No following and no blocking: if the entry was swapped for a link or a FIFO since it was
    // looked at, the open fails or the check below refuses what was opened.
    const int raw = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (raw < 0) return os_error("cannot open", full_path(rel), errno);
    Fd fd(raw);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return os_error("cannot read metadata of", full_path(rel), errno);
    if (!S_ISREG(st.st_mode)) return special_file_error(full_path(rel), st.st_mode);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint; its failure changes nothing
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer_.get(), kBlockSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error("cannot read", full_path(rel), errno);
      }
      if (n == 0) break;
      sha_.update(std::span<const uint8_t>(buffer_.get(), static_cast<size_t>(n)));
    }
    out = sha_.finish();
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
    if (!is_utf8(link_)) return walk_error(kNonUtf8PathMessage);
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
  std::vector<Pending> work_;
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

Result<std::vector<ManifestEntry>> walk_tree(const std::string& dir, const Gitlinks& gitlinks) {
  return Walker(dir, gitlinks).run();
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
    if (!is_utf8(e.path)) return std::unexpected(Error{ErrorCode::Refused, std::string(kNonUtf8PathMessage)});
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
    w.string(crypto::to_lower_hex(e.sha256));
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
  return "cannot walk tree " + std::string(dir) + ": " + std::string(why);
}

}  // namespace quillmar::source
