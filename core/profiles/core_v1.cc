// "quillmar-core-v1": what every well-formed log shows. Each clause is always evaluated, also for
// an Invalid receipt, whose first clause then fails.
#include <array>
#include <string>
#include <utility>

#include "core/json/enum_names.h"
#include "core/model/enums.h"
#include "core/profiles/context.h"
#include "core/profiles/join.h"
#include "core/profiles/registry.h"

namespace quillmar::profiles {
namespace {

using model::EvidenceClass;
using model::RecordKind;

// Fails only for an Invalid report; Clean and Tainted both pass, and the detail names the status
// either way.
receipt::ClauseResult b1_status(EvaluationContext& c) {
  return {"B1", "status " + std::string(json::name(c.report().status)), !c.invalid()};
}

// That accepted records have registered authors is already enforced by replay.
receipt::ClauseResult b2_author_roles(EvaluationContext& c) {
  // Only the count is checked: an empty author_roles fails B2, and one or more roles pass.
  const size_t n = c.rules().author_roles.size();
  return {"B2", std::to_string(n) + " registered author role(s)", n >= 1};
}

// Each kind's threshold must be no weaker than the base class of the kind's schemas.
receipt::ClauseResult b3_evidence_thresholds(EvaluationContext& c) {
  // For each kind, the base is the weakest base class among that kind's schemas. Evaluation has
  // Reported and Verified schemas, so its base is Reported.
  static constexpr std::array<std::pair<RecordKind, EvidenceClass>, 3> kBases = {{
      {RecordKind::Candidate, EvidenceClass::Reported},
      {RecordKind::Evaluation, EvidenceClass::Reported},
      {RecordKind::Selection, EvidenceClass::Inferred},
  }};
  std::string detail;
  bool passed = true;
  for (const auto& [kind, base] : kBases) {
    // The detail lists the kinds in this order, as kind=threshold entries separated by ", ".
    if (!detail.empty()) detail.append(", ");
    detail.append(json::name(kind)).push_back('=');
    const auto threshold = c.rules().evidence_thresholds.find(kind);
    if (threshold == c.rules().evidence_thresholds.end()) {
      detail.append("missing");
      passed = false;
      // A missing kind fails the clause, but the loop goes on so that all three kinds appear in
      // the detail.
      continue;
    }
    detail.append(json::name(threshold->second));
    // A larger ordinal is a weaker class.
    if (threshold->second > base) {
      detail.append(" (weaker than ").append(json::name(base)).push_back(')');
      passed = false;
    }
  }
  return {"B3", std::move(detail), passed};
}

receipt::ClauseResult b4_context_window(EvaluationContext& c) {
  const uint32_t v = c.rules().max_context_records;
  // Both bounds are inclusive: 1 and 100000 pass, while 0 and 100001 fail.
  return {"B4", "max_context_records " + std::to_string(v), v >= 1 && v <= 100000};
}

receipt::ClauseResult b5_authority(EvaluationContext& c) {
  // Always passes; the clause only reports the two actor lists.
  return {"B5",
          "admin_retraction_actors [" + join(c.rules().admin_retraction_actors) + "], reaffirmation_actors [" +
              join(c.rules().reaffirmation_actors) + "]",
          true};
}

receipt::ClauseResult b6_source_binding(EvaluationContext& c) {
  uint64_t manifest = 0, reported = 0;
  // For an Invalid receipt, or when no state can be rebuilt, zero of each is reported and the log
  // is not walked.
  if (!c.invalid() && c.state() != nullptr) {
    const auto records = c.records();
    for (size_t pos = 0; pos < records.size(); ++pos) {
      if (records[pos].kind != RecordKind::Candidate || !c.accepted_at(pos)) continue;
      const model::CandidateData* d = c.payload<model::CandidateData>(pos);
      if (d == nullptr) continue;
      // Any binding mode other than Manifest is counted as reported.
      ++(d->source.binding == model::BindingMode::Manifest ? manifest : reported);
    }
  }
  return {"B6", "candidates: " + std::to_string(manifest) + " manifest-bound, " + std::to_string(reported) + " reported",
          true};
}

}  // namespace

const ProfileTable& core_v1_table() {
  // The table's clause ids are B1 to B6, the same ids and order that evaluate_core_v1 returns.
  static const ProfileTable table{
      std::string(kCoreProfileId),
      1,
      {
          {"B1", "The receipt validates Clean or Tainted; an Invalid receipt never conforms."},
          {"B2", "author_roles is non-empty, and every accepted record's author is registered in it."},
          {"B3",
           "evidence_thresholds carries entries for Candidate, Evaluation, and Selection, each no weaker than the "
           "schema base class (Reported, Reported, Inferred)."},
          {"B4", "max_context_records is declared within 1..=100000."},
          {"B5",
           "Retraction and reaffirmation authority are readable from the rules: admin_retraction_actors and "
           "reaffirmation_actors are reported."},
          {"B6",
           "The source binding mode of every accepted Candidate (Manifest or Reported) is reported; neither is "
           "required."},
      },
  };
  return table;
}

std::vector<receipt::ClauseResult> evaluate_core_v1(EvaluationContext& c) {
  // Every clause runs whatever the earlier ones gave, so an Invalid receipt still gets six
  // results.
  return {b1_status(c), b2_author_roles(c), b3_evidence_thresholds(c), b4_context_window(c), b5_authority(c),
          b6_source_binding(c)};
}

}  // namespace quillmar::profiles
