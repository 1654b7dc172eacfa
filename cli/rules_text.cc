/*
 * Builds the multi-line text a person reads for a set of verifier rules. It starts with the rules
 * hash and space, then blocks for roles, pinned keys and schemas, then one labelled line per
 * threshold or switch. line() aligns single values at a fixed column, and listed() joins sets with
 * a fallback word for empty ones. Actor ids always pass through actor(), so every id shown is
 * bounded to 48 by excerpt.
 */
#include "cli/rules_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/model/schema.h"
#include "cli/terminal.h"

namespace quillmar::cli {
namespace {

// Values start in column 34, after the longest label ("reject_compromised_continuation:").
constexpr size_t kValueColumn = 33;

// For a label shorter than the value column, this pads to column 33. "space:" (6 bytes) gets 27
// spaces, so its value starts at byte 33. Any longer label still gets one space.
void line(std::string& out, std::string_view label, std::string_view value) {
  out.append(label);
  out.append(label.size() < kValueColumn ? kValueColumn - label.size() : 1, ' ');
  out.append(value).push_back('\n');
}

// Joins the names of a set's items with ", " in the set's iteration order. It falls back to `none`
// when nothing was written. An empty first name also suppresses the following separator, because
// out.empty() doubles as the first-item test.
template <class Set, class Name>
std::string listed(const Set& set, Name name, std::string_view none) {
  std::string out;
  for (const auto& item : set) {
    if (!out.empty()) out += ", ";
    out += name(item);
  }
  return out.empty() ? std::string(none) : out;
}

std::string actor(std::string_view id) { return excerpt(id, 48); }

std::string yes_no(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string rules_text(const verify::VerifierRules& r) {
  std::string out;
  line(out, "rules hash:", crypto::to_lower_hex(verify::rules_hash(r)));
  line(out, "space:", crypto::to_lower_hex(r.space) + (r.space == model::default_space_id() ? " (the default space)" : ""));

  // The roles section takes one of two shapes: a single "roles: none" line, or a "roles (N):"
  // header followed by one indented entry per role binding.
  if (r.author_roles.empty()) line(out, "roles:", "none");
  if (!r.author_roles.empty()) out += "roles (" + std::to_string(r.author_roles.size()) + "):\n";
  // Widths are display columns of the bounded id, so role names line up even with wide characters.
  // With ids "ann" and "bartholomew", width is 11 and "ann" gets 10 spaces before its role.
  size_t width = 0;
  for (const auto& [id, role] : r.author_roles) width = std::max(width, text_width(actor(id)));
  for (const auto& [id, role] : r.author_roles) {
    std::string entry = "  " + actor(id);
    entry.append(width + 2 - text_width(actor(id)), ' ');
    entry += json::name(role);
    // The admin and reaffirm capabilities of an actor that holds a role are appended to that
    // actor's own entry. The loops below cover only actors without a role.
    if (r.is_admin_retraction_actor(id)) entry += ", may retract records of others";
    if (r.is_reaffirmation_actor(id)) entry += ", may reaffirm selections";
    out += entry + "\n";
  }
  // Named as admins or reaffirmers but bound to no role: such an actor authors nothing.
  for (const std::string& id : r.admin_retraction_actors) {
    if (!r.author_roles.contains(id)) out += "  " + actor(id) + "  (no role), may retract records of others\n";
  }
  for (const std::string& id : r.reaffirmation_actors) {
    if (!r.author_roles.contains(id)) out += "  " + actor(id) + "  (no role), may reaffirm selections\n";
  }

  if (r.author_keys.empty()) line(out, "pinned keys:", "none");
  if (!r.author_keys.empty()) out += "pinned keys (" + std::to_string(r.author_keys.size()) + " actors):\n";
  // Each pinned key gets its own line, with the actor repeated on every line. The header counts
  // actors, not keys.
  for (const auto& [id, keys] : r.author_keys) {
    for (const Digest32& key : keys) out += "  " + actor(id) + "  " + crypto::to_lower_hex(key) + "\n";
  }

  // Schema ids resolve to known names where find_schema knows them, or to hex marked unknown
  // otherwise. Sorting by name, then kind, fixes the printed order whatever order the map holds.
  out += "schemas (" + std::to_string(r.kind_schema_map.size()) + "):\n";
  std::vector<std::pair<std::string, std::string_view>> schemas;
  for (const auto& [id, kind] : r.kind_schema_map) {
    const model::SchemaInfo* known = model::find_schema(id);
    schemas.emplace_back(known != nullptr ? std::string(known->name) : crypto::to_lower_hex(id) + " (unknown schema)",
                         model::name(kind));
  }
  std::sort(schemas.begin(), schemas.end());
  size_t schema_width = 0;
  for (const auto& [name, kind] : schemas) schema_width = std::max(schema_width, name.size());
  for (const auto& [name, kind] : schemas) {
    out += "  " + name + std::string(schema_width + 2 - name.size(), ' ') + std::string(kind) + "\n";
  }

  line(out, "signatures required on:", listed(r.signature_required_kinds, [](auto k) { return std::string(model::name(k)); }, "no kind"));
  // Thresholds are joined by hand rather than with listed(), because each entry needs both the
  // kind and its evidence level.
  std::string thresholds;
  for (const auto& [kind, evidence] : r.evidence_thresholds) {
    if (!thresholds.empty()) thresholds += ", ";
    thresholds += std::string(model::name(kind)) + " at least " + std::string(json::name(evidence));
  }
  line(out, "evidence thresholds:", thresholds.empty() ? "none" : thresholds);
  line(out, "summary types allowed:", listed(r.allowed_summary_types, [](auto t) { return std::string(json::name(t)); }, "none"));
  line(out, "max_context_records:", std::to_string(r.max_context_records));
  line(out, "max_considered:", std::to_string(r.max_considered));
  line(out, "min_binding:", json::name(r.min_binding));
  line(out, "selection_requires_evaluation:", yes_no(r.selection_requires_evaluation));
  line(out, "selection_requires_approval:", yes_no(r.selection_requires_approval));
  line(out, "reject_compromised_continuation:", yes_no(r.reject_compromised_continuation));
  // This branch only runs when the set is non-empty, so listed()'s empty fallback never shows
  // here.
  line(out, "reaffirmation:", r.reaffirmation_actors.empty() ? "any admitted author may reaffirm"
                                                               : "only " + listed(r.reaffirmation_actors, actor, ""));
  return out;
}

}  // namespace quillmar::cli
