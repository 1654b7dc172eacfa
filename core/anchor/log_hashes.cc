#include "core/anchor/log_hashes.h"

namespace quillmar::anchor {

void LogHashes::follow(std::span<const model::Record> records) {
  if (records.size() < merkle_.size()) {
    merkle_.truncate(records.size());
    head_ = crypto::Sha256();
    for (const model::Record& r : records) head_.update(r.id);
  }
  for (size_t i = merkle_.size(); i < records.size(); ++i) {
    merkle_.append(records[i].id);
    head_.update(records[i].id);
  }
}

}  // namespace quillmar::anchor
