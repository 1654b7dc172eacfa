/*
 * Derives two summaries of a record span: the last record's id as its head, and a SHA-256 over
 * every id in order.
 */
#include "core/model/head.h"

#include "core/crypto/digest.h"

namespace quillmar::model {

Digest32 head(std::span<const model::Record> records) { return records.empty() ? kZeroDigest : records.back().id; }

Digest32 head_hash(std::span<const model::Record> records) {
  crypto::Sha256 h;
  for (const model::Record& r : records) h.update(r.id);
  return h.finish();
}

}  // namespace quillmar::model
