// Offline proofs that a record is in a log, in the text form transparency logs hand out
// (`c2sp.org/tlog-proof@v1`): the record's index, its audit path and the (cosigned) checkpoint the
// path leads to, so that anyone holding the log's and the witnesses' keys can check it alone.
//
//   c2sp.org/tlog-proof@v1
//   extra <base64 of opaque data>          (optional; this system writes the 32-byte record id)
//   index <decimal, no leading zeros>
//   <base64 hash>                          (zero or more: the audit path, from the leaf's sibling up)
//   <empty line>
//   <the checkpoint note, verbatim>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::anchor {

inline constexpr std::string_view kTlogProofHeader = "c2sp.org/tlog-proof@v1";

struct TlogProof {
  std::optional<std::vector<uint8_t>> extra;  // not authenticated: only a claim to check
  uint64_t index = 0;
  std::vector<Digest32> hashes;
  std::string checkpoint;  // the note
  bool operator==(const TlogProof&) const = default;
};

std::string tlog_proof_text(const TlogProof& proof);
// The form only (the note is neither parsed nor checked here). Refused: another first line, an
// index that is not a plain decimal, a hash that is not 32 bytes in base64, more hashes than a
// proof can hold, no empty line before the note, no note.
[[nodiscard]] Result<TlogProof> parse_tlog_proof(std::string_view text);

}  // namespace quillmar::anchor
