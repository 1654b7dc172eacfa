// The outcome of validating a receipt. Every field is derived by validation itself, never taken
// from the receipt: a report is a decision, and the same bytes always yield an equal report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/model/reason_code.h"
#include "core/receipt/profile_result.h"
#include "core/verify/replay.h"
#include "core/verify/state.h"

namespace quillmar::receipt {

enum class ReportStatus : uint8_t { Clean, Tainted, Invalid };

inline constexpr std::string_view kReportStatusNames[] = {"Clean", "Tainted", "Invalid"};
constexpr std::span<const std::string_view> enum_names_of(ReportStatus) { return kReportStatusNames; }
// How Python shows a status: "clean", "tainted", "invalid".
std::string_view lower_name(ReportStatus status);

struct Report {
  std::string spec_version;  // as declared; empty when the size limit or the parse failed
  std::vector<receipt::ProfileResult> profiles;
  // What stopped validation before replay; then every other field keeps its empty value.
  std::optional<std::string> problem;
  uint64_t record_count = 0;
  uint64_t checked_records = 0;  // records replay got through; all of them when it passed
  uint64_t last_time = 0;        // time of the last record, whatever replay found
  Digest32 head_hash{};
  Digest32 rules_hash{};  // of the rules as the receipt holds them, before any schema filtering
  verify::IdSet retracted;
  verify::IdSet tainted;
  verify::Standing standing;
  ReportStatus status = ReportStatus::Invalid;
  std::optional<model::ReasonCode> reason;  // the first violation replay found
  bool operator==(const Report&) const = default;
};

// The text a person reads: one labelled line per field (values from column 18), the id sets and
// standing when not empty, then each profile result with its clauses. Every line ends with "\n".
std::string render_text(const Report& report);
// The same text for a report checked against requirements, each unmet one given as its text. When
// any is unmet, the status line opens with the gate's outcome ("clean, 2 REQUIREMENTS NOT MET"), so
// the first line never reads as a pass, and the unmet texts follow the report's own lines; with
// none unmet the text is render_text's.
std::string render_text(const Report& report, std::span<const std::string> unmet);

}  // namespace quillmar::receipt
