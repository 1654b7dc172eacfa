/*
 * Keeps a HashStore and a running SHA-256 of ids in step with a log, hashing only the records not
 * yet followed.
 */
#include "core/anchor/log_hashes.h"

namespace quillmar::anchor {

void LogHashes::follow(std::span<const model::Record> records) {
  const uint64_t kept = merkle_.size();
  // If the last followed id is no longer in its place, the tail was replaced, so everything starts
  // over.
  if (kept > 0 && records.size() >= kept && records[kept - 1].id != last_) {
    merkle_.truncate(0);
    head_ = crypto::Sha256();
  } else if (records.size() < kept) {
    merkle_.truncate(records.size());
    head_ = crypto::Sha256();
    for (const model::Record& r : records) head_.update(r.id);
  }
  for (size_t i = merkle_.size(); i < records.size(); ++i) {
    merkle_.append(records[i].id);
    head_.update(records[i].id);
  }
  if (!records.empty()) last_ = records.back().id;
}

}  // namespace quillmar::anchor
