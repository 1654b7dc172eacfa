// Profile tests build a small log with the LogBuilder, export it as a receipt with the claims a
// case needs, and read the profile results of its validation, as a receipt holder would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/receipt/profile_result.h"
#include "core/profiles/profile_table.h"
#include "core/receipt/receipt.h"
#include "core/receipt/report.h"
#include "core/validation/validate.h"
#include "tests/cpp/log_builder.h"

namespace quillmar::testing {

inline std::vector<std::string> all_profile_ids() {
  return {std::string(profiles::kCoreProfileId), std::string(profiles::kSignedProfileId),
          std::string(profiles::kDeliveryProfileId)};
}

// `test_rules` with the evidence thresholds the core profile asks for, so that a log written
// under them conforms to it unless a case changes that.
inline verify::VerifierRules core_conformant_rules() {
  verify::VerifierRules r = test_rules();
  r.evidence_thresholds = {{model::RecordKind::Candidate, model::EvidenceClass::Reported},
                           {model::RecordKind::Evaluation, model::EvidenceClass::Reported},
                           {model::RecordKind::Selection, model::EvidenceClass::Inferred}};
  return r;
}

// The receipt bytes of a log, claiming `declared`.
inline std::string receipt_bytes(std::span<const model::Record> records, const verify::VerifierRules& rules,
                                 std::vector<receipt::ProfileRef> declared = {}) {
  receipt::Receipt r = receipt::export_receipt(records, rules);
  r.profiles = std::move(declared);
  auto bytes = receipt::serialize_receipt(r);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// Validates the log of `b`, claiming `declared` and asking for `requested` (all three built-in
// profiles unless said otherwise).
inline receipt::Report validate_log(const LogBuilder& b, std::vector<receipt::ProfileRef> declared = {},
                                    std::vector<std::string> requested = all_profile_ids()) {
  return validation::validate_receipt(receipt_bytes(b.records(), b.rules(), std::move(declared)), {}, requested);
}

// The result for `id` in a report; a failed test and an empty result when there is none.
inline receipt::ProfileResult result_of(const receipt::Report& report, std::string_view id) {
  for (const receipt::ProfileResult& p : report.profiles) {
    if (p.id == id) return p;
  }
  ADD_FAILURE() << "no result for " << id << " in\n" << receipt::render_text(report);
  return {};
}

// One clause of a result; a failed test and an empty clause when there is none.
inline receipt::ClauseResult clause_of(const receipt::ProfileResult& result, std::string_view id) {
  for (const receipt::ClauseResult& c : result.clauses) {
    if (c.id == id) return c;
  }
  ADD_FAILURE() << "no clause " << id << " in the result for " << result.id;
  return {};
}

inline receipt::ClauseResult clause_of(const receipt::Report& report, std::string_view profile, std::string_view id) {
  return clause_of(result_of(report, profile), id);
}

// The same receipt made Invalid: the second record's time no longer follows the first's.
inline std::vector<model::Record> broken_time_chain(std::vector<model::Record> records) {
  EXPECT_GE(records.size(), 2u);
  if (records.size() >= 2) records[1].time += 5;
  return records;
}

}  // namespace quillmar::testing
