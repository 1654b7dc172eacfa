// A report as one JSON object, for programs that read reports: the members a person reads in the
// text rendering, with every id set, the standing section and each profile result in full, then
// the profile ids that were requested and the text rendering itself.
#pragma once

#include <span>
#include <string>

#include "core/receipt/report.h"

namespace quillmar::receipt {

// Compact JSON, members in this order: status, reason, problem, spec_version, record_count,
// checked_records, last_time, head_hash, rules_hash, retracted, tainted, standing, profiles,
// require_profile (`requested`, as asked), text. Ids and hashes as lowercase hex; absent values
// as null; statuses as Python shows them ("clean"; "Conformant").
std::string report_json(const Report& report, std::span<const std::string> requested);

}  // namespace quillmar::receipt
