// Offline validation of receipt bytes into a report. It never fails as an operation: every defect,
// from oversized bytes to one wrong verdict, is data in the report (a problem, or a replay reason).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"

#include "core/json/json_reader.h"
#include "core/receipt/limits.h"
#include "core/receipt/report.h"

namespace quillmar::validation {

// Applies `limits`, parses, checks version and claims, hashes, replays under the receipt's own
// rules (cut to its version's schemas) and evaluates the declared profiles and the `requested` ids.
// When `ids` is given, it receives the record ids as the receipt states them, in order (none when
// validation stopped on a problem), for a caller that anchors the receipt in a Merkle tree.
receipt::Report validate_receipt(std::string_view bytes, const receipt::ReceiptLimits& limits, std::span<const std::string> requested,
                        std::vector<Digest32>* ids = nullptr);
// The same over bytes followed by `json::kReadPadding` readable bytes, read in place.
receipt::Report validate_receipt(json::PaddedText bytes, const receipt::ReceiptLimits& limits, std::span<const std::string> requested,
                        std::vector<Digest32>* ids = nullptr);
// The report on a receipt longer than `limits.max_bytes`, which need not be read to know it: from
// its length, or, for input read only one byte past the limit (a stream), without it.
receipt::Report oversized_receipt_report(std::optional<uint64_t> size, const receipt::ReceiptLimits& limits);

}  // namespace quillmar::validation
