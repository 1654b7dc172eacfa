// Checkpoints: the signed statement "this log has SIZE records and this tree root", as the text of
// a signed note (note.h), in the form transparency logs publish their tree heads:
//   <origin>\n<size in decimal>\n<base64 of the 32-byte root>\n[<extension line>\n ...]
// The origin names the log; by default it is the name of the log's key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/anchor/note.h"
#include "core/anchor/policy.h"
#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::anchor {

struct Checkpoint {
  std::string origin;
  uint64_t size = 0;
  Digest32 root{};
  std::vector<std::string> extensions;  // lines after the root, kept as they are
  bool operator==(const Checkpoint&) const = default;
};

// An origin is one line: not empty, valid UTF-8, no control character.
[[nodiscard]] Status check_origin(std::string_view origin);

std::string checkpoint_text(const Checkpoint& checkpoint);
[[nodiscard]] Result<Checkpoint> parse_checkpoint(std::string_view text);

// The note of `checkpoint` signed by `signer`.
[[nodiscard]] Result<std::string> sign_checkpoint(const Checkpoint& checkpoint, const NoteSigner& signer);

// What a verifier of checkpoints trusts.
struct TrustedKeys {
  const NoteVerifier* log = nullptr;           // the log's key: its signature is required
  std::optional<std::string> origin;           // the origin expected; the log key's name when absent
  std::span<const NoteVerifier* const> witnesses;  // witness keys
  size_t min_witnesses = 0;                    // how many distinct witnesses must have cosigned
  // A policy instead of the three above: the log is the policy's log named by the origin, and
  // the witnesses must meet its quorum.
  const Policy* policy = nullptr;
};

// Refuses a log key that is a witness's cosignature key: a log signs plain notes.
[[nodiscard]] Status check_log_key(const NoteVerifier& log);

// A checkpoint note checked against `trusted`: its form, the log's signature, the origin, and the
// witness cosignatures. Any failure says which.
[[nodiscard]] Result<Checkpoint> open_checkpoint(std::string_view note, const TrustedKeys& trusted);

}  // namespace quillmar::anchor
