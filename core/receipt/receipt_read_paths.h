// The two ways `read_receipt` reads receipt bytes, apart, so that tests can hold one against the
// other. Both take bytes followed by `json::kReadPadding` readable bytes and apply no byte-order
// mark check (read_receipt does that first).
#pragma once

#include <optional>

#include "core/base/error.h"
#include "core/json/json_reader.h"
#include "core/receipt/receipt.h"

namespace quillmar::receipt {

// The whole document at once: the reference, and what words every fault.
[[nodiscard]] Result<Receipt> read_receipt_whole(json::PaddedText text);

// The records one at a time, each a document of its own (json/member_array.h), and the rest of the
// receipt around an empty array: the reader's index then stays in the cache and its memory stays
// small, however large the receipt. None when the text is not laid out that way or any part of it
// fails to read; whenever it gives a receipt, the whole-document reading gives the same one. A
// record written in its canonical stored form is matched against that layout instead
// (model/canonical_record_read.h); `ids_confirmed`, when given, then receives what that found of
// each id (see read_receipt), and is left empty when no receipt is given.
[[nodiscard]] std::optional<Receipt> read_receipt_by_records(json::PaddedText text,
                                                             std::vector<uint8_t>* ids_confirmed = nullptr);

}  // namespace quillmar::receipt
