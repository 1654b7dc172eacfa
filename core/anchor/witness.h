// A witness: it cosigns a log's checkpoints, but only along one history. For each origin it keeps
// the last checkpoint it cosigned, in a state directory of its own; a later checkpoint of that
// origin is cosigned only with a consistency proof from the size it holds. A smaller size, or the
// same size with another root, is a split view: two histories shown to different parties. So no
// one holding checkpoints cosigned by the witness can be shown two histories.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/anchor/checkpoint.h"
#include "core/anchor/note.h"
#include "core/anchor/proof.h"
#include "core/base/error.h"
#include "core/log/file.h"

namespace quillmar::anchor {

struct CosignRequest {
  std::string_view note;  // the checkpoint note the log signed
  const NoteVerifier* log = nullptr;
  const NoteSigner* witness = nullptr;
  const ConsistencyProof* proof = nullptr;  // from the size the witness holds; absent for a first checkpoint
  // The files the state lives in: the operating system's when absent (tests give others).
  log::FileSystem* files = nullptr;
};

// Verifies the log's signature, checks the checkpoint against the state kept for its origin in
// `state_dir` (made when missing), records it there durably, then returns the note with the
// witness's signature added. Refused (ErrorCode::Refused) when the history is not consistent;
// `Io` when the state cannot be read or written. Calls for the same directory are serialised by a
// lock on "<state_dir>/.lock". The new state is on stable storage before the cosigned note is
// returned: a witness that answered never forgets, after a crash, what it cosigned.
[[nodiscard]] Result<std::string> cosign(const std::filesystem::path& state_dir, const CosignRequest& request);

// Where the state of `origin` lives inside the state directory: a name made of the origin's
// SHA-256, so no origin can name a path.
std::string witness_state_name(std::string_view origin);

}  // namespace quillmar::anchor
