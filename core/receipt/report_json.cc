/*
 * Renders a Report as one compact JSON object for programs to read. Small helpers write the id
 * sets, the counters, the optional strings and each profile result. report_json emits the members
 * in a fixed reading order. It writes restorations as an object keyed by the lowercase hex of each
 * key, each mapping to its own sorted id list. The plain text rendering goes in as the last
 * member.
 */
#include "core/receipt/report_json.h"

#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/json/enum_names.h"

namespace quillmar::receipt {
namespace {

// Sorted order keeps the array independent of how the set stores its ids, so equal reports give
// equal arrays.
void id_list(json::CanonicalWriter& w, const verify::IdSet& ids) {
  w.begin_array();
  for (const Digest32& id : ids.sorted()) w.hex(id);
  w.end_array();
}

// As decimal text: a count or time past the range canonical numbers keep to is still reported.
void counter(json::CanonicalWriter& w, uint64_t n) { w.canonical(std::to_string(n)); }

void optional_string(json::CanonicalWriter& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

void profile(json::CanonicalWriter& w, const receipt::ProfileResult& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("hash");
  w.hex(p.hash);
  w.key("status");
  w.string(json::name(p.status));
  w.key("declared");
  w.boolean(p.declared);
  w.key("declaration_matches");
  // Three states on output: true, false, or null when the optional holds no value.
  if (p.declaration_matches) {
    w.boolean(*p.declaration_matches);
  } else {
    w.null();
  }
  w.key("met");
  // Computed by the profile result when written; the report stores no separate flag.
  w.boolean(p.met());
  w.key("clauses");
  w.begin_array();
  for (const receipt::ClauseResult& c : p.clauses) {
    w.begin_object();
    w.key("id");
    w.string(c.id);
    w.key("passed");
    w.boolean(c.passed);
    w.key("detail");
    w.string(c.detail);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace

// Members go out in the header's documented order. Reordering or renaming any member changes what
// readers of this JSON receive.
std::string report_json(const Report& r, std::span<const std::string> requested) {
  // The members stand in the order a person reads them, not sorted: the writer is used for its
  // escaping and separators only, and nothing here is hashed.
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("status");
  w.string(lower_name(r.status));
  w.key("reason");
  if (r.reason) {
    w.string(json::name(*r.reason));
  } else {
    w.null();
  }
  w.key("problem");
  optional_string(w, r.problem);
  w.key("spec_version");
  w.string(r.spec_version);
  w.key("record_count");
  counter(w, r.record_count);
  w.key("checked_records");
  counter(w, r.checked_records);
  w.key("last_time");
  counter(w, r.last_time);
  w.key("head_hash");
  w.hex(r.head_hash);
  w.key("rules_hash");
  w.hex(r.rules_hash);
  w.key("retracted");
  id_list(w, r.retracted);
  w.key("tainted");
  id_list(w, r.tainted);
  w.key("standing");
  w.begin_object();
  w.key("compromised");
  id_list(w, r.standing.compromised);
  w.key("unsound");
  id_list(w, r.standing.unsound);
  w.key("restorations");
  w.begin_object();
  // sorted() yields pointers to entries in key order, so the object's keys come out sorted by
  // digest.
  for (const auto* entry : r.standing.restorations.sorted()) {
    w.key(crypto::to_lower_hex(entry->first));
    id_list(w, entry->second);
  }
  w.end_object();
  w.end_object();
  w.key("profiles");
  w.begin_array();
  for (const receipt::ProfileResult& p : r.profiles) profile(w, p);
  w.end_array();
  w.key("require_profile");
  w.begin_array();
  // Written as the caller gave them, with order and any repeats kept.
  for (const std::string& id : requested) w.string(id);
  w.end_array();
  w.key("text");
  // The one-argument form, so the status line here never carries a requirements outcome.
  w.string(render_text(r));
  w.end_object();
  return out;
}

}  // namespace quillmar::receipt
