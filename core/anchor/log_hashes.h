// The digests of a log that an open writer keeps as its records arrive, so that asking for them
// costs nothing like a pass over every record: the Merkle hashes of its ids (a HashStore) and the
// head hash (SHA-256 of the ids in order, kept as a running digest).
#pragma once

#include <span>

#include "core/anchor/hash_store.h"
#include "core/base/digest32.h"
#include "core/crypto/digest.h"
#include "core/model/record.h"

namespace quillmar::anchor {

class LogHashes {
 public:
  uint64_t size() const { return merkle_.size(); }
  const HashStore& merkle() const { return merkle_; }
  // SHA-256 of the ids of the records followed, concatenated in order.
  Digest32 head_hash() const { return head_.peek(); }

  // Follows the log to `records`, a log whose records are appended, and taken back only from
  // the end (a discarded batch): new records are appended; when fewer remain than were followed,
  // those taken back are forgotten first (the head digest is then made again from what remains).
  // Records taken back and others appended in their place between two calls are found by the
  // last record followed: when it is no longer in its place, everything is hashed again.
  void follow(std::span<const model::Record> records);

 private:
  HashStore merkle_;
  crypto::Sha256 head_;
  Digest32 last_{};
};

}  // namespace quillmar::anchor
