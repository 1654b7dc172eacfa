// The key a Summary is filed under in the derived state: the SHA-256 of the canonical
// [summary type name, subject, scope], the two digests as arrays of 32 integers. A later Summary
// with the same key takes the entry over.
#pragma once

#include "core/base/digest32.h"
#include "core/model/payload.h"

namespace quillmar::verify {

Digest32 summary_key(const model::SummaryData& d);

}  // namespace quillmar::verify
