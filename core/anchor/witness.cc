#include "core/anchor/witness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/anchor/merkle.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"

namespace quillmar::anchor {
namespace {

constexpr size_t kMaxStateBytes = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

Status io_error(std::string what, int err) {
  return fail(ErrorCode::Io, "witness state: " + what + ": " + std::strerror(err));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("cannot write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The checkpoint text stored for an origin, or nothing when there is none yet.
Result<std::optional<Checkpoint>> read_state(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<Checkpoint>();
    return std::unexpected(io_error("cannot open " + name, errno).error());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("cannot look at " + name, errno).error());
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxStateBytes)) {
    return fail(ErrorCode::Corrupt, "witness state: " + name + " is not a state file");
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(io_error("cannot read " + name, n < 0 ? errno : EIO).error());
    got += static_cast<size_t>(n);
  }
  auto checkpoint = parse_checkpoint(text);
  if (!checkpoint) return fail(ErrorCode::Corrupt, "witness state: " + name + ": " + checkpoint.error().message);
  return std::optional<Checkpoint>(std::move(*checkpoint));
}

// Replaces the state of an origin: a new file written and flushed, renamed over the old one, and
// the directory flushed, so that the state after a crash is the old one or the new one.
Status write_state(int dir, const std::string& name, std::string_view text) {
  const std::string staging = name + ".tmp";
  ::unlinkat(dir, staging.c_str(), 0);  // left by a crash; the lock says no one else is writing it
  Fd fd(::openat(dir, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return io_error("cannot create " + staging, errno);
  if (auto st = write_all(fd.get(), text); !st) return st;
  if (::fsync(fd.get()) != 0) return io_error("cannot flush " + staging, errno);
  if (::renameat(dir, staging.c_str(), dir, name.c_str()) != 0) return io_error("cannot rename " + staging, errno);
  if (::fsync(dir) != 0) return io_error("cannot flush the directory", errno);
  return {};
}

Status check_history(const Checkpoint& held, const Checkpoint& next, const ConsistencyProof* proof) {
  if (next.size < held.size) {
    return fail(ErrorCode::Refused, "split view: the checkpoint of " + excerpt(next.origin) + " has " +
                                        std::to_string(next.size) + " records, fewer than the " +
                                        std::to_string(held.size) + " already cosigned");
  }
  if (next.size == held.size) {
    if (next.root != held.root) {
      return fail(ErrorCode::Refused, "split view: the checkpoint of " + excerpt(next.origin) + " has " +
                                          std::to_string(next.size) +
                                          " records and another root than the one already cosigned");
    }
    return {};
  }
  if (held.size == 0) return {};  // every tree extends the empty one
  if (proof == nullptr) {
    return fail(ErrorCode::Refused, "a consistency proof from " + std::to_string(held.size) + " to " +
                                        std::to_string(next.size) + " records is needed");
  }
  if (proof->from != held.size || proof->to != next.size) {
    return fail(ErrorCode::Refused, "the consistency proof is from " + std::to_string(proof->from) + " to " +
                                        std::to_string(proof->to) + " records, not from " +
                                        std::to_string(held.size) + " to " + std::to_string(next.size));
  }
  if (auto st = verify_consistency(held.size, next.size, held.root, next.root, proof->hashes); !st) {
    return fail(ErrorCode::Refused, "the checkpoint is not consistent with the one already cosigned: " +
                                        st.error().message);
  }
  return {};
}

}  // namespace

std::string witness_state_name(std::string_view origin) {
  return "origin-" + crypto::to_lower_hex(crypto::sha256(origin));
}

Result<std::string> cosign(const std::filesystem::path& state_dir, const CosignRequest& request) {
  auto note = parse_note(request.note);
  if (!note) return fail(note.error().code, "the checkpoint note is malformed: " + note.error().message);
  const NoteVerifier* known[] = {request.log};
  auto verified = verified_signers(*note, known);
  if (!verified) return std::unexpected(verified.error());
  if (verified->empty()) {
    return fail(ErrorCode::Refused, "the checkpoint is not signed by the log key " + excerpt(request.log->name()));
  }
  auto checkpoint = parse_checkpoint(note->text);
  if (!checkpoint) return std::unexpected(checkpoint.error());

  if (::mkdir(state_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(io_error("cannot make " + path_excerpt(state_dir.string()), errno).error());
  }
  Fd dir(::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return std::unexpected(io_error("cannot open " + path_excerpt(state_dir.string()), errno).error());
  Fd lock(::openat(dir.get(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.ok() || ::flock(lock.get(), LOCK_EX) != 0) {
    return std::unexpected(io_error("cannot lock " + path_excerpt(state_dir.string()), errno).error());
  }

  const std::string name = witness_state_name(checkpoint->origin);
  auto held = read_state(dir.get(), name);
  if (!held) return std::unexpected(held.error());
  if (*held) {
    if (auto st = check_history(**held, *checkpoint, request.proof); !st) return std::unexpected(st.error());
  }
  auto cosigned = add_signature(std::move(*note), *request.witness);
  if (!cosigned) return std::unexpected(cosigned.error());
  // The state moves on before the cosignature leaves: the witness never signs what it does not hold.
  if (!*held || (*held)->size != checkpoint->size) {
    Checkpoint kept{checkpoint->origin, checkpoint->size, checkpoint->root, {}};
    if (auto st = write_state(dir.get(), name, checkpoint_text(kept)); !st) return std::unexpected(st.error());
  }
  return serialize_note(*cosigned);
}

}  // namespace quillmar::anchor
