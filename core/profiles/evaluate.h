// Evaluating the profiles a receipt claims and the ones a caller asks for, into the results a
// report carries: declared profiles in declaration order, then each requested id not already
// there, in request order, each at most once. A declaration is never trusted: every profile is
// evaluated from the receipt itself, and whether the declaration names the evaluated table is
// reported beside the result.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/receipt/profile_result.h"
#include "core/receipt/receipt.h"
#include "core/receipt/report.h"
#include "core/verify/replay.h"

namespace quillmar::profiles {

// One profile by id, undeclared: the registry's evaluator for a known id, an `Unknown` result
// (no clauses, zero hash) for any other. `report` holds everything up to its status.
receipt::ProfileResult evaluate_profile(std::string_view id, const receipt::Receipt& receipt, const receipt::Report& report);

// Whether a declaration names the registered table of its id (same version and hash); undetermined
// for an id the registry does not know.
std::optional<bool> declaration_matches(const receipt::ProfileRef& declaration);

// One declaration of the receipt, evaluated and marked declared.
receipt::ProfileResult evaluate_declaration(const receipt::ProfileRef& declaration, const receipt::Receipt& receipt,
                                   const receipt::Report& report);

// The results for `report.profiles`. The evaluators share one state and one reading of the
// payloads: the replay's (`replayed`, from the replay that made `report`) when given, else the
// state rebuilt from the receipt's recorded verdicts.
std::vector<receipt::ProfileResult> evaluate_profiles(const receipt::Receipt& receipt, const receipt::Report& report,
                                             std::span<const std::string> requested,
                                             const verify::ReplayedLog* replayed = nullptr);

// Whether the receipt conforms to the core profile, as the profiles built on it require: its
// first declaration when it declares it, otherwise the fallback evaluation undeclared.
struct CoreDependency {
  receipt::ProfileResult core;
  std::string detail;  // e.g. quillmar-core-v1: Conformant (declared, declaration matches)
  bool passed = false;
};
CoreDependency evaluate_core_dependency(const receipt::Receipt& receipt, const receipt::Report& report);

}  // namespace quillmar::profiles
