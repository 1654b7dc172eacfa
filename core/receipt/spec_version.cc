/*
 * Holds the table of spec versions this build validates, each with its schema names and whether it
 * may claim profiles, and answers lookups on that table. Rows run oldest first. Static assertions
 * pin both schema counts, 17 and 20, and tie the last row to kSpecVersion. Adding a name without
 * updating its count fails to compile.
 */
#include "core/receipt/spec_version.h"

#include "core/model/schema.h"
#include "core/receipt/receipt.h"

namespace quillmar::receipt {
namespace {

// The schemas of 0.3; 0.4 added requirements, the v2 evaluation and the attested evaluation.
constexpr std::string_view kSchemas03[] = {
    "quillmar.request.v1",    "quillmar.action.v1",     "quillmar.response.v1",
    "quillmar.result.v1",     "quillmar.result.external_receipt.v1",
    "quillmar.result.effect_confirmation.v1",
    "quillmar.capability.v1", "quillmar.approval.v1",   "quillmar.summary.v1",
    "quillmar.refusal.v1",    "quillmar.usage.v1",      "quillmar.verdict.v1",
    "quillmar.plan.v1",       "quillmar.retraction.v1", "quillmar.candidate.v1",
    "quillmar.evaluation.v1", "quillmar.selection.v1",
};
// Repeats all 17 names of 0.3 and adds three more; a name missing here makes records of that
// schema unknown under 0.4.
constexpr std::string_view kSchemas04[] = {
    "quillmar.request.v1",    "quillmar.action.v1",     "quillmar.response.v1",
    "quillmar.result.v1",     "quillmar.result.external_receipt.v1",
    "quillmar.result.effect_confirmation.v1",
    "quillmar.capability.v1", "quillmar.approval.v1",   "quillmar.summary.v1",
    "quillmar.refusal.v1",    "quillmar.usage.v1",      "quillmar.verdict.v1",
    "quillmar.plan.v1",       "quillmar.retraction.v1", "quillmar.candidate.v1",
    "quillmar.evaluation.v1", "quillmar.selection.v1",  "quillmar.requirement.v1",
    "quillmar.evaluation.v2", "quillmar.evaluation.attested.v1",
};
static_assert(std::size(kSchemas03) == 17 && std::size(kSchemas04) == 20);

constexpr SpecVersionInfo kVersions[] = {
    {"0.3", kSchemas03, false},
    {"0.4", kSchemas04, true},
};
// export_receipt stamps kSpecVersion, so a receipt this build writes is always one it can
// validate.
static_assert(kVersions[std::size(kVersions) - 1].version == kSpecVersion, "a build writes the newest version it validates");

}  // namespace

std::span<const SpecVersionInfo> validated_spec_versions() { return kVersions; }

// A linear, exact byte comparison: "0.4" finds the second row, while "0.4 " or "0.40" find none.
const SpecVersionInfo* find_spec_version(std::string_view declared) {
  for (const SpecVersionInfo& v : kVersions) {
    if (v.version == declared) return &v;
  }
  return nullptr;
}

// Each name is hashed by model::schema_id into a set. With this table, "0.4" yields 20 ids unless
// two names hash alike.
std::set<Digest32> schema_ids(const SpecVersionInfo& version) {
  std::set<Digest32> out;
  for (std::string_view name : version.schema_names) out.insert(model::schema_id(name));
  return out;
}

// Scans oldest first, so it gives "0.4" with this table; it returns an empty view only if no row
// allows profiles.
std::string_view first_version_with_profiles() {
  for (const SpecVersionInfo& v : kVersions) {
    if (v.profiles_allowed) return v.version;
  }
  return {};
}

}  // namespace quillmar::receipt
