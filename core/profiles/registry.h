// The built-in profiles: each table with its hash, computed once, and the evaluator that checks
// a receipt against its clauses; and the framework's entry points over a shared evaluation
// context. Internal to core/profiles; callers use profile_table.h and evaluate.h.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/profiles/evaluate.h"
#include "core/receipt/profile_result.h"
#include "core/profiles/profile_table.h"
#include "core/receipt/receipt.h"

namespace quillmar::profiles {

class EvaluationContext;

// One result per clause of the table, in table order.
using ClauseEvaluator = std::vector<receipt::ClauseResult> (*)(EvaluationContext&);

struct RegisteredProfile {
  const ProfileTable& table;
  Digest32 hash;
  ClauseEvaluator evaluate;
};

// The registered profile with exactly this id; nullptr for any other.
const RegisteredProfile* find_profile(std::string_view id);

// The framework over one shared context (see evaluate.h for what each gives).
receipt::ProfileResult evaluate_registered(const RegisteredProfile& profile, EvaluationContext& context);
receipt::ProfileResult evaluate_profile(std::string_view id, EvaluationContext& context);
receipt::ProfileResult evaluate_declaration(const receipt::ProfileRef& declaration, EvaluationContext& context);
CoreDependency evaluate_core_dependency(EvaluationContext& context);

// For the profiles that read accepted records: every clause of `table` failed, when the receipt is
// Invalid or its state cannot be rebuilt; nothing when the clauses are to be evaluated.
std::optional<std::vector<receipt::ClauseResult>> failed_without_state(const ProfileTable& table, EvaluationContext& context);

// Each built-in profile, defined in a file of its own.
const ProfileTable& core_v1_table();
std::vector<receipt::ClauseResult> evaluate_core_v1(EvaluationContext& context);
const ProfileTable& signed_v1_table();
std::vector<receipt::ClauseResult> evaluate_signed_v1(EvaluationContext& context);
const ProfileTable& delivery_v1_table();
std::vector<receipt::ClauseResult> evaluate_delivery_v1(EvaluationContext& context);

}  // namespace quillmar::profiles
