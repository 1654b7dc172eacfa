// The head of a log and the head hash over its record ids.
#pragma once

#include <span>

#include "core/base/digest32.h"
#include "core/model/record.h"

namespace quillmar::model {

// Id of the last record, or 32 zero bytes for none.
Digest32 head(std::span<const model::Record> records);
// SHA-256 over the ids in order, concatenated with nothing between them.
Digest32 head_hash(std::span<const model::Record> records);

}  // namespace quillmar::model
