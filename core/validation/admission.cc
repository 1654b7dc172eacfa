/*
 * Decides admission in a fixed order: the byte-size bound, parsing, per-record resource bounds,
 * the declared version, profile claims, and canonicalizing and hashing the rules. The first
 * failing step returns an Invalid report carrying its problem text. Reports made after parsing
 * carry the declared spec version; earlier ones leave it empty. A passing receipt leaves with both
 * hashes, its replay rules cut to the schemas of its version, and the per-record id confirmations
 * from reading.
 */
#include "core/validation/admission.h"

#include <set>
#include <string>

#include "core/json/canonical.h"
#include "core/json/quoted.h"
#include "core/model/head.h"
#include "core/receipt/spec_version.h"

namespace quillmar::validation {
namespace {

// An empty version is the default, for failures before parsing, when no version is known yet.
receipt::Report problem_report(std::string problem, std::string spec_version = {}) {
  receipt::Report r;
  r.spec_version = std::move(spec_version);
  r.problem = std::move(problem);
  r.status = receipt::ReportStatus::Invalid;
  return r;
}

// The separator goes only before the second and later versions, so two versions read "a, b" and
// none read as an empty string.
std::string validated_list() {
  std::string out;
  for (const receipt::SpecVersionInfo& v : receipt::validated_spec_versions()) {
    if (!out.empty()) out.append(", ");
    out.append(v.version);
  }
  return out;
}

// The first resource bound a parsed receipt exceeds, if any.
std::optional<std::string> exceeded_bound(const receipt::Receipt& receipt, const receipt::ReceiptLimits& limits) {
  // The record count is checked before any record, so an over-count receipt reports the count even
  // if record 0 also has an oversized payload.
  if (receipt.records.size() > limits.max_records) return record_limit_problem(receipt.records.size(), limits.max_records);
  for (size_t i = 0; i < receipt.records.size(); ++i) {
    const model::Record& r = receipt.records[i];
    // Payload is checked before refs within a record, and the lowest failing index wins.
    if (r.data.size() > limits.max_payload_bytes) return payload_limit_problem(i);
    if (r.refs.size() > limits.max_refs) return ref_limit_problem(i);
  }
  return std::nullopt;
}

// The first fault of the receipt's profile claims, if any.
std::optional<std::string> claim_fault(const receipt::Receipt& receipt) {
  // With no profiles declared, there is no claim fault, whatever the version.
  if (receipt.profiles.empty()) return std::nullopt;
  const receipt::SpecVersionInfo* version = receipt::find_spec_version(receipt.spec_version);
  if (version == nullptr || !version->profiles_allowed) return profiles_need_version_problem(receipt.spec_version);
  std::set<std::string_view> seen;
  for (size_t i = 0; i < receipt.profiles.size(); ++i) {
    const std::string& id = receipt.profiles[i].id;
    if (id.empty()) return empty_profile_id_problem(i);
    // The views point into the receipt's own profile ids and stay valid while it lives; the id of
    // the second occurrence is the one named.
    if (!seen.insert(id).second) return repeated_profile_problem(id);
  }
  return std::nullopt;
}

}  // namespace

std::string size_limit_problem(uint64_t size, uint64_t limit) {
  return "receipt exceeds size limit (" + std::to_string(size) + " > " + std::to_string(limit) + " bytes)";
}
std::string size_limit_problem_unread(uint64_t limit) {
  return "receipt exceeds size limit (more than " + std::to_string(limit) + " bytes)";
}
receipt::Report size_limit_report(std::optional<uint64_t> size, uint64_t limit) {
  // A known size of 1500 against a limit of 1000 gives "receipt exceeds size limit (1500 > 1000
  // bytes)"; an unknown size gives the "more than 1000 bytes" form.
  return problem_report(size ? size_limit_problem(*size, limit) : size_limit_problem_unread(limit));
}
std::string unparseable_problem(std::string_view why) { return "unparseable receipt: " + std::string(why); }
std::string record_limit_problem(uint64_t count, uint64_t limit) {
  return "receipt exceeds record limit (" + std::to_string(count) + " > " + std::to_string(limit) + ")";
}
std::string payload_limit_problem(uint64_t position) {
  return "record " + std::to_string(position) + " exceeds payload size limit";
}
std::string ref_limit_problem(uint64_t position) {
  return "record " + std::to_string(position) + " exceeds ref-count limit";
}
std::string unsupported_version_problem(std::string_view declared) {
  return "unsupported spec version " + json::quoted(declared) + " (this validator implements " +
         json::quoted(receipt::kSpecVersion) + " and validates " + validated_list() + ")";
}
std::string profiles_need_version_problem(std::string_view declared) {
  return "profile declarations require spec " + std::string(receipt::first_version_with_profiles()) +
         " or later (receipt declares " + json::quoted(declared) + ")";
}
std::string empty_profile_id_problem(uint64_t position) {
  return "profile declaration " + std::to_string(position) + " has an empty id";
}
std::string repeated_profile_problem(std::string_view id) {
  return "profile " + json::quoted(id) + " is declared more than once";
}
std::string rules_not_canonical_problem(std::string_view why) {
  return "rules do not canonicalize: " + std::string(why);
}

// `text` is what the reader parses, either a view or padded text; `bytes` is the same content,
// used only for its length.
template <class Text>
std::expected<Admission, receipt::Report> admit(Text text, std::string_view bytes, const receipt::ReceiptLimits& limits) {
  // Oversized input is rejected before parsing, so it is never read as JSON.
  if (bytes.size() > limits.max_bytes) return std::unexpected(problem_report(size_limit_problem(bytes.size(), limits.max_bytes)));

  Admission a;
  auto parsed = receipt::read_receipt(text, &a.ids_confirmed);
  if (!parsed) return std::unexpected(problem_report(unparseable_problem(parsed.error().message)));
  a.receipt = std::move(*parsed);
  const receipt::Receipt& receipt = a.receipt;
  // From here on a problem report names the version the receipt declares.
  auto problem = [&](std::string text) { return std::unexpected(problem_report(std::move(text), receipt.spec_version)); };

  // Bounds come before the version lookup, so an oversized receipt with an unknown version reports
  // the bound.
  if (auto exceeded = exceeded_bound(receipt, limits)) return problem(std::move(*exceeded));

  const receipt::SpecVersionInfo* version = receipt::find_spec_version(receipt.spec_version);
  if (version == nullptr) return problem(unsupported_version_problem(receipt.spec_version));
  const std::set<Digest32> recognised = schema_ids(*version);

  if (auto fault = claim_fault(receipt)) return problem(std::move(*fault));

  // Parsed rules hold only in-range integers, so this does not fail today; the check stays so that
  // a rules field able to hold a larger number cannot slip an uncanonical hash into a report.
  std::string canonical;
  json::CanonicalWriter w(canonical);
  // The hash covers the receipt's full rules, not the schema-filtered replay copy made below.
  verify::write_rules(w, receipt.rules);
  if (auto st = w.status(); !st) return problem(rules_not_canonical_problem(st.error().message));
  a.rules_hash = crypto::sha256(canonical);

  a.replay_rules = receipt.rules;
  // Every kind-to-schema entry whose schema id is unknown to the declared version is removed from
  // the copy only.
  std::erase_if(a.replay_rules.kind_schema_map, [&](const auto& entry) { return !recognised.contains(entry.first); });

  // The head hash uses the ids as stated; a wrong id is found later by replay, not here.
  a.head_hash = model::head_hash(receipt.records);
  return a;
}

std::expected<Admission, receipt::Report> admit_receipt(std::string_view bytes, const receipt::ReceiptLimits& limits) {
  return admit(bytes, bytes, limits);
}

std::expected<Admission, receipt::Report> admit_receipt(json::PaddedText bytes, const receipt::ReceiptLimits& limits) {
  // The padded text is parsed in place; its plain view supplies the length for the size check.
  return admit(bytes, bytes.text, limits);
}

}  // namespace quillmar::validation
