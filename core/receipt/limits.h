// The bounds validation imposes on a receipt before and after parsing it. Each is inclusive: a
// receipt exactly at a bound is accepted. Reading applies none of them.
#pragma once

#include <cstdint>

namespace quillmar::receipt {

struct ReceiptLimits {
  uint64_t max_bytes = 67108864;          // 64 MiB: larger receipts are not parsed at all
  uint64_t max_records = 1000000;         // entries of `records`
  uint64_t max_payload_bytes = 16777216;  // 16 MiB: the `data` of any one record
  uint64_t max_refs = 4096;               // refs of any one record
};

}  // namespace quillmar::receipt
