// Evaluating the profiles a receipt claims and the ones a caller asks for, into the results a
// report carries: declared profiles in declaration order, then each requested id not already
// there, in request order, each at most once.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/profiles/profile_result.h"
#include "core/receipt/receipt.h"
#include "core/receipt/report.h"

namespace quillmar::profiles {

// One profile by id, undeclared: the registry's evaluator for a known id, an `Unknown` result
// (no clauses, zero hash) for any other. `report` holds everything up to its status.
ProfileResult evaluate_profile(std::string_view id, const receipt::Receipt& receipt, const receipt::Report& report);

// The results for `report.profiles`.
std::vector<ProfileResult> evaluate_profiles(const receipt::Receipt& receipt, const receipt::Report& report,
                                             std::span<const std::string> requested);

}  // namespace quillmar::profiles
