/*
 * Turns registered profiles into the results a receipt report carries, all over one
 * EvaluationContext. evaluate_profile looks an id up in the registry: an unregistered id yields an
 * Unknown result, the core id yields the context's core result, and any other id runs its clause
 * evaluator through evaluate_registered. evaluate_declaration adds the declared flag and the
 * version-and-hash comparison on top of that evaluation. evaluate_core_dependency reduces the core
 * result to the pass/fail and detail that dependent profiles report. The overloads taking a
 * receipt and report build a fresh context per call, while evaluate_profiles builds one and shares
 * it across every declared and requested id.
 */
#include "core/profiles/evaluate.h"

#include <algorithm>

#include "core/json/enum_names.h"
#include "core/profiles/context.h"
#include "core/profiles/registry.h"

namespace quillmar::profiles {
namespace {

// A linear scan by id, so evaluate_profiles skips a requested id that a declaration has already
// produced.
bool listed(const std::vector<receipt::ProfileResult>& results, std::string_view id) {
  return std::any_of(results.begin(), results.end(), [&](const receipt::ProfileResult& r) { return r.id == id; });
}

// Only id and status are set; clauses, hash and the declaration fields keep their defaults.
receipt::ProfileResult unknown_result(std::string_view id) {
  receipt::ProfileResult r;
  r.id = std::string(id);
  r.status = receipt::ProfileStatus::Unknown;
  return r;
}

// How a core result stands to the receipt's claim of it, as the dependency clauses word it.
std::string_view claim_suffix(const receipt::ProfileResult& core) {
  // The declared check must come first because an undeclared result has no match value; a declared
  // id the registry does not know has an empty match and gets the plain " (declared)".
  if (!core.declared) return " (not declared; evaluated as the fallback)";
  if (!core.declaration_matches) return " (declared)";
  return *core.declaration_matches ? " (declared, declaration matches)" : " (declared, DECLARATION MISMATCH)";
}

// Keeps the result's shape when clauses cannot be evaluated: one failed entry per table clause, in
// table order, all sharing the same detail.
std::vector<receipt::ClauseResult> all_failed(const ProfileTable& table, std::string_view detail) {
  std::vector<receipt::ClauseResult> out;
  out.reserve(table.clauses.size());
  for (const ProfileClause& clause : table.clauses) out.push_back({clause.id, std::string(detail), false});
  return out;
}

}  // namespace

std::optional<std::vector<receipt::ClauseResult>> failed_without_state(const ProfileTable& table, EvaluationContext& context) {
  // Invalid is checked first, so an Invalid receipt reports that reason even when its state is
  // also missing.
  if (context.invalid()) return all_failed(table, "receipt is Invalid");
  if (context.state() == nullptr) return all_failed(table, "state could not be rebuilt");
  return std::nullopt;
}

receipt::ProfileResult evaluate_registered(const RegisteredProfile& profile, EvaluationContext& context) {
  receipt::ProfileResult r;
  r.id = profile.table.id;
  r.clauses = profile.evaluate(context);
  r.hash = profile.hash;
  // all_of is true on an empty range, so a profile whose evaluator returned no clauses would be
  // Conformant.
  const bool all_passed = std::all_of(r.clauses.begin(), r.clauses.end(), [](const receipt::ClauseResult& c) { return c.passed; });
  r.status = all_passed ? receipt::ProfileStatus::Conformant : receipt::ProfileStatus::NonConformant;
  return r;
}

receipt::ProfileResult evaluate_profile(std::string_view id, EvaluationContext& context) {
  const RegisteredProfile* profile = find_profile(id);
  if (profile == nullptr) return unknown_result(id);
  // The core result is kept by the context: the dependency clauses report it too.
  if (profile->table.id == kCoreProfileId) return context.core_result();
  return evaluate_registered(*profile, context);
}

std::optional<bool> declaration_matches(const receipt::ProfileRef& declaration) {
  const RegisteredProfile* profile = find_profile(declaration.id);
  if (profile == nullptr) return std::nullopt;
  // Both must equal the registry's; a declaration with the right version but the hash of an edited
  // table gives false.
  return declaration.version == profile->table.version && declaration.hash == profile->hash;
}

receipt::ProfileResult evaluate_declaration(const receipt::ProfileRef& declaration, EvaluationContext& context) {
  receipt::ProfileResult r = evaluate_profile(declaration.id, context);
  r.declared = true;
  // The declaration's version and hash never affect the evaluation itself; they only feed this
  // flag.
  r.declaration_matches = declaration_matches(declaration);
  return r;
}

CoreDependency evaluate_core_dependency(EvaluationContext& context) {
  const auto& declarations = context.receipt().profiles;
  // Only the first core declaration is used; any later duplicate of it is ignored here.
  const auto first = std::find_if(declarations.begin(), declarations.end(),
                                  [](const receipt::ProfileRef& p) { return p.id == kCoreProfileId; });
  CoreDependency d;
  d.core = first != declarations.end() ? evaluate_declaration(*first, context) : evaluate_profile(kCoreProfileId, context);
  d.detail = std::string(kCoreProfileId) + ": " + std::string(json::name(d.core.status)) +
             std::string(claim_suffix(d.core));
  // Comparing the optional with false passes both an undeclared core (empty) and a matching
  // declaration; only an explicit mismatch fails, even when the core result is Conformant.
  d.passed = d.core.status == receipt::ProfileStatus::Conformant && d.core.declaration_matches != false;
  return d;
}

receipt::ProfileResult evaluate_profile(std::string_view id, const receipt::Receipt& receipt, const receipt::Report& report) {
  // Each of these convenience calls builds its own context, so nothing computed by one is reused
  // by another.
  EvaluationContext context(receipt, report);
  return evaluate_profile(id, context);
}

receipt::ProfileResult evaluate_declaration(const receipt::ProfileRef& declaration, const receipt::Receipt& receipt,
                                   const receipt::Report& report) {
  EvaluationContext context(receipt, report);
  return evaluate_declaration(declaration, context);
}

CoreDependency evaluate_core_dependency(const receipt::Receipt& receipt, const receipt::Report& report) {
  EvaluationContext context(receipt, report);
  return evaluate_core_dependency(context);
}

std::vector<receipt::ProfileResult> evaluate_profiles(const receipt::Receipt& receipt, const receipt::Report& report,
                                             std::span<const std::string> requested,
                                             const verify::ReplayedLog* replayed) {
  // One context for every result, so all evaluators read the same state and the same core result.
  EvaluationContext context(receipt, report, replayed);
  std::vector<receipt::ProfileResult> out;
  // An upper bound: every declaration plus every request.
  out.reserve(receipt.profiles.size() + requested.size());
  // Duplicate declarations are each evaluated; only requested ids are deduplicated, e.g.
  // declarations [core, signed] with requests [signed, delivery] give core, signed, delivery.
  for (const receipt::ProfileRef& declaration : receipt.profiles) out.push_back(evaluate_declaration(declaration, context));
  for (const std::string& id : requested) {
    if (!listed(out, id)) out.push_back(evaluate_profile(id, context));
  }
  return out;
}

}  // namespace quillmar::profiles
