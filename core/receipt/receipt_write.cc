/*
 * Builds a receipt from records and rules, stamped with the spec version this build writes, and
 * turns a receipt into canonical JSON text. serialize_receipt reserves an estimated buffer, writes
 * every member through one CanonicalWriter, and checks the writer's status only once, after the
 * closing brace.
 */
#include "core/json/canonical.h"
#include "core/receipt/receipt.h"

namespace quillmar::receipt {

// Only the version, rules and records are set; profiles are left as a default-constructed Receipt
// holds them.
Receipt export_receipt(std::span<const model::Record> records, const verify::VerifierRules& rules) {
  Receipt out;
  out.spec_version = std::string(kSpecVersion);
  out.rules = rules;
  out.records.assign(records.begin(), records.end());
  return out;
}

std::string cannot_serialize_message(std::string_view why) {
  return "cannot serialize receipt: " + std::string(why);
}

Result<std::string> serialize_receipt(const Receipt& receipt) {
  std::string out;
  size_t estimate = 2048;
  // A capacity guess only: one record with 100 data bytes and 2 refs reserves 2048 + 600 + 400 +
  // 320 = 3368 bytes.
  for (const model::Record& r : receipt.records) estimate += 600 + 4 * r.data.size() + 160 * r.refs.size();
  out.reserve(estimate);
  json::CanonicalWriter w(out);
  // Members in canonical order: profiles (only when some are claimed), records, rules, spec_version.
  w.begin_object();
  if (!receipt.profiles.empty()) {
    w.key("profiles");
    w.begin_array();
    for (const ProfileRef& p : receipt.profiles) {
      w.begin_object();
      w.key("hash");
      w.digest(p.hash);
      w.key("id");
      w.string(p.id);
      w.key("version");
      w.uint(p.version);
      w.end_object();
    }
    w.end_array();
  }
  w.key("records");
  w.begin_array();
  for (const model::Record& r : receipt.records) model::write_record(w, r, model::RecordForm::Stored);
  w.end_array();
  w.key("rules");
  verify::write_rules(w, receipt.rules);
  w.key("spec_version");
  w.string(receipt.spec_version);
  w.end_object();
  // Any failure the writer recorded along the way surfaces here as NotCanonical, carrying the
  // writer's own message.
  if (auto st = w.status(); !st) return fail(ErrorCode::NotCanonical, cannot_serialize_message(st.error().message));
  return out;
}

}  // namespace quillmar::receipt
