/*
 * Cosigns a log's checkpoint only after checking it against the last checkpoint this witness
 * cosigned for the same origin, which is kept as a file. cosign first verifies the log's signature
 * and parses the checkpoint. It then opens or makes the state directory, takes its lock, reads the
 * held state and runs check_history. Finally it adds the witness signature and writes the new
 * state durably before returning the cosigned note. The lock file stays open until cosign returns,
 * so reading, checking and writing the state all happen under it. A state file is named by the
 * origin's hash and holds the checkpoint text without signatures.
 */
#include "core/anchor/witness.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/anchor/merkle.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"

namespace quillmar::anchor {
namespace {

// A larger state file is reported as corrupt instead of being read into memory.
constexpr size_t kMaxStateBytes = 64 * 1024;
constexpr std::string_view kLockName = ".lock";
// How long a cosigning waits for another one on the same state to finish.
constexpr auto kLockPatience = std::chrono::seconds(30);

std::unexpected<Error> io_error(std::string what, const Error& cause) {
  return fail(ErrorCode::Io, "witness state: " + what + ": " + cause.message);
}

// The checkpoint stored for an origin, or nothing when there is none yet.
Result<std::optional<Checkpoint>> read_state(log::Directory& dir, const std::string& name) {
  auto entry = dir.look_up(name);
  if (!entry) return io_error("cannot look at " + name, entry.error());
  // No entry means no checkpoint of this origin was cosigned yet; that is an empty result, not an
  // error.
  if (!*entry) return std::optional<Checkpoint>();
  if (!(*entry)->regular) return fail(ErrorCode::Corrupt, "witness state: " + name + " is not a state file");
  auto file = dir.open(name, log::OpenMode::ReadOnly);
  if (!file) return io_error("cannot open " + name, file.error());
  auto size = (*file)->size();
  if (!size) return io_error("cannot look at " + name, size.error());
  // Checked before the string is sized from the file, so a huge file allocates nothing.
  if (*size > kMaxStateBytes) return fail(ErrorCode::Corrupt, "witness state: " + name + " is not a state file");
  std::string text(static_cast<size_t>(*size), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so it loops. A zero-byte read means the file ended
  // before the size taken above.
  while (got < text.size()) {
    auto n = (*file)->read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()) + got, text.size() - got));
    if (!n) return io_error("cannot read " + name, n.error());
    if (*n == 0) return fail(ErrorCode::Io, "witness state: " + name + " ended early");
    got += *n;
  }
  auto checkpoint = parse_checkpoint(text);
  if (!checkpoint) return fail(ErrorCode::Corrupt, "witness state: " + name + ": " + checkpoint.error().message);
  return std::optional<Checkpoint>(std::move(*checkpoint));
}

// Replaces the state of an origin: a new file written and flushed, renamed over the old one, and
// the directory flushed, so that the state after a crash is the old one or the new one, and the
// new one once this returns.
Status write_state(log::Directory& dir, const std::string& name, std::string_view text) {
  const std::string staging = name + ".tmp";
  // The staging name is fixed for each origin; callers hold the directory lock, so no two writers
  // share it.
  auto file = dir.open(staging, log::OpenMode::WriteTruncate);  // one left by a crash is overwritten
  if (!file) return io_error("cannot create " + staging, file.error());
  if (auto st = log::write_all(**file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())); !st) {
    return io_error("cannot write " + staging, st.error());
  }
  if (auto st = (*file)->sync(); !st) return io_error("cannot flush " + staging, st.error());
  // Closes the staging file once its bytes are flushed, before it is renamed over the state.
  file->reset();
  if (auto st = dir.rename(staging, name); !st) return io_error("cannot rename " + staging, st.error());
  // Flushing the directory makes the rename durable; without it, a crash could bring back the old
  // state after the new one was answered.
  if (auto st = dir.sync(); !st) return io_error("cannot flush the directory", st.error());
  return {};
}

// The state directory, made when missing. On the operating system's files a directory made here
// is private to its owner, and its name is flushed into its parent.
Result<std::unique_ptr<log::Directory>> open_state(log::FileSystem& files, const std::filesystem::path& dir) {
  // Only the operating system's files are made here; any other FileSystem goes straight to
  // open_directory.
  if (&files == &log::posix_file_system()) {
    // Mode 0700 keeps the directory to its owner. Flushing the parent makes the new directory's
    // name survive a crash.
    if (::mkdir(dir.c_str(), 0700) == 0) {
      std::filesystem::path parent = dir.parent_path();
      if (parent.empty()) parent = ".";
      auto above = files.open_directory(parent, false);
      if (!above) return io_error("cannot open " + path_excerpt(parent.string()), above.error());
      if (auto st = (*above)->sync(); !st) return io_error("cannot flush " + path_excerpt(parent.string()), st.error());
    } else if (errno != EEXIST && errno != ENOENT) {
      return io_error("cannot make " + path_excerpt(dir.string()), Error{ErrorCode::Io, std::strerror(errno)});
    }
  }
  auto opened = files.open_directory(dir, true);
  if (!opened) return io_error("cannot open " + path_excerpt(dir.string()), opened.error());
  return opened;
}

// Holds the lock of the state directory, waiting for another cosigning to finish.
Result<std::unique_ptr<log::File>> lock_state(log::Directory& dir) {
  auto lock = dir.open(kLockName, log::OpenMode::ReadWrite);
  if (!lock) return io_error("cannot open the lock", lock.error());
  // Refused from try_lock means another holder, so it retries; any other code fails at once.
  // Pauses double from 100 µs, so 100, 200, 400 µs, and so on, capped at 50 ms, until 30 s have
  // passed.
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    auto st = (*lock)->try_lock();
    if (st) return std::move(*lock);
    if (st.error().code != ErrorCode::Refused) return io_error("cannot lock", st.error());
    if (std::chrono::steady_clock::now() >= give_up) {
      return fail(ErrorCode::Io, "witness state: " + path_excerpt(dir.path().string()) +
                                     " stayed locked by another witness process");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(50000));
  }
}

Status check_history(const Checkpoint& held, const Checkpoint& next, const ConsistencyProof* proof) {
  // A checkpoint smaller than the held one, or of equal size with another root, is a split view
  // and refused. An equal size with the same root needs no proof.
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
  // From size 0, any larger tree extends the empty one, so no proof is needed.
  if (held.size == 0) return {};  // every tree extends the empty one
  if (proof == nullptr) {
    return fail(ErrorCode::Refused, "a consistency proof from " + std::to_string(held.size) + " to " +
                                        std::to_string(next.size) + " records is needed");
  }
  // The proof must span exactly the two sizes: holding 10 and given 15 requires a proof from 10 to
  // 15.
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
  if (auto st = check_log_key(*request.log); !st) return std::unexpected(st.error());
  auto note = parse_note(request.note);
  if (!note) return fail(note.error().code, "the checkpoint note is malformed: " + note.error().message);
  // Only the log's verifier is offered, so only its signature can count toward the checkpoint
  // being signed.
  const NoteVerifier* known[] = {request.log};
  auto verified = verified_signers(*note, known);
  if (!verified) return std::unexpected(verified.error());
  if (verified->empty()) {
    return fail(ErrorCode::Refused, "the checkpoint is not signed by the log key " + excerpt(request.log->name()));
  }
  auto checkpoint = parse_checkpoint(note->text);
  if (!checkpoint) return std::unexpected(checkpoint.error());

  // A null `files` means the operating system's files.
  log::FileSystem& files = request.files != nullptr ? *request.files : log::posix_file_system();
  auto dir = open_state(files, state_dir);
  if (!dir) return std::unexpected(dir.error());
  auto lock = lock_state(**dir);
  if (!lock) return std::unexpected(lock.error());

  // The origin comes from the checkpoint text the log signed, so the state file read is the one
  // for that log's origin.
  const std::string name = witness_state_name(checkpoint->origin);
  auto held = read_state(**dir, name);
  if (!held) return std::unexpected(held.error());
  if (*held) {
    if (auto st = check_history(**held, *checkpoint, request.proof); !st) return std::unexpected(st.error());
  }
  // The signature is added before the state is written but leaves only if the write succeeds; a
  // failed write returns the error and drops the cosigned note.
  auto cosigned = add_signature(std::move(*note), *request.witness);
  if (!cosigned) return std::unexpected(cosigned.error());
  // The state moves on before the cosignature leaves: the witness never signs what it does not hold.
  if (!*held || (*held)->size != checkpoint->size) {
    // Only origin, size and root are stored; the last member is left empty.
    Checkpoint kept{checkpoint->origin, checkpoint->size, checkpoint->root, {}};
    if (auto st = write_state(**dir, name, checkpoint_text(kept)); !st) return std::unexpected(st.error());
  }
  return serialize_note(*cosigned);
}

}  // namespace quillmar::anchor
