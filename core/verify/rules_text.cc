/*
 * Turns rules into readable JSON text with a single CanonicalWriter pass that writes the fifteen
 * members in kRulesFieldNames order, not by name. The writer's errors are checked once, after the
 * closing brace, and no text is returned when any step failed.
 */
#include "core/verify/rules_text.h"

#include "core/json/canonical.h"
#include "core/json/write_value.h"

namespace quillmar::verify {

Result<std::string> rules_text(const VerifierRules& r) {
  using json::write_value;
  std::string out;
  // Only a capacity hint: larger rules simply grow the string.
  out.reserve(2048);
  // The writer writes members in the order it is given them, with the canonical escapes, which
  // are also the shortest.
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key(kRulesFieldNames[0]);
  w.digest(r.space);
  w.key(kRulesFieldNames[1]);
  // kind_schema_map goes out in its pair-encoded form, an array of [schema, kind] pairs in
  // ascending digest order, rather than as an object.
  w.begin_array();
  for (const auto& [schema, kind] : r.kind_schema_map) {
    w.begin_array();
    w.digest(schema);
    write_value(w, kind);
    w.end_array();
  }
  w.end_array();
  w.key(kRulesFieldNames[2]);
  write_value(w, r.signature_required_kinds);
  w.key(kRulesFieldNames[3]);
  w.begin_object();
  for (const auto& [actor, keys] : r.author_keys) {
    w.key(actor);
    write_value(w, keys);
  }
  w.end_object();
  w.key(kRulesFieldNames[4]);
  w.begin_object();
  for (const auto& [actor, role] : r.author_roles) {
    w.key(actor);
    write_value(w, role);
  }
  w.end_object();
  w.key(kRulesFieldNames[5]);
  write_value(w, r.admin_retraction_actors);
  w.key(kRulesFieldNames[6]);
  write_value(w, r.allowed_summary_types);
  w.key(kRulesFieldNames[7]);
  w.begin_object();
  for (const auto& [kind, cls] : r.evidence_thresholds) {
    // Keys are kind names from model::name, but members follow the map's RecordKind order, not the
    // alphabetical order of those names.
    w.key(model::name(kind));
    write_value(w, cls);
  }
  w.end_object();
  w.key(kRulesFieldNames[8]);
  w.uint(r.max_context_records);
  w.key(kRulesFieldNames[9]);
  write_value(w, r.min_binding);
  w.key(kRulesFieldNames[10]);
  w.boolean(r.selection_requires_evaluation);
  w.key(kRulesFieldNames[11]);
  write_value(w, r.reaffirmation_actors);
  w.key(kRulesFieldNames[12]);
  w.uint(r.max_considered);
  w.key(kRulesFieldNames[13]);
  w.boolean(r.selection_requires_approval);
  w.key(kRulesFieldNames[14]);
  w.boolean(r.reject_compromised_continuation);
  w.end_object();
  // The writer records a failure and keeps going, so one check here covers every call above; on
  // failure the partly written text is dropped.
  if (auto st = w.status(); !st) {
    return fail(ErrorCode::NotCanonical, "cannot serialize rules: " + st.error().message);
  }
  return out;
}

}  // namespace quillmar::verify
