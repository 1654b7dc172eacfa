#include "core/validation/validate.h"

#include "core/profiles/evaluate.h"
#include "core/validation/admission.h"
#include "core/verify/replay.h"

namespace quillmar::validation {

namespace {

receipt::Report validate(std::expected<Admission, receipt::Report> admitted, std::span<const std::string> requested,
                std::vector<Digest32>* ids) {
  if (ids != nullptr) ids->clear();
  // A problem report stays without profiles, even when some were requested.
  if (!admitted) return std::move(admitted.error());
  const receipt::Receipt& receipt = admitted->receipt;
  if (ids != nullptr) {
    ids->reserve(receipt.records.size());
    for (const model::Record& record : receipt.records) ids->push_back(record.id);
  }

  receipt::Report r;
  r.spec_version = receipt.spec_version;
  r.record_count = receipt.records.size();
  r.rules_hash = admitted->rules_hash;
  r.head_hash = admitted->head_hash;

  verify::ReplayedLog replayed;
  verify::ReplayOutcome outcome = verify::replay(receipt.records, admitted->replay_rules, replayed, admitted->ids_confirmed);
  r.checked_records = outcome.checked_records;
  r.last_time = outcome.last_time;
  if (outcome.failed) {
    r.status = receipt::ReportStatus::Invalid;
    r.reason = outcome.reason;
  } else {
    r.retracted = std::move(outcome.retracted);
    r.tainted = std::move(outcome.tainted);
    r.standing = std::move(outcome.standing);
    r.status = r.retracted.empty() && r.tainted.empty() ? receipt::ReportStatus::Clean : receipt::ReportStatus::Tainted;
  }

  // Declared profiles and requested ids in one evaluation: the list is the same as evaluating the
  // declarations first and adding the requested ids after, and the receipt is read only once.
  // The replay's state is the one the recorded verdicts establish when it passed; the profiles
  // need none when it failed.
  r.profiles = profiles::evaluate_profiles(receipt, r, requested, outcome.failed ? nullptr : &replayed);
  return r;
}

}  // namespace

receipt::Report validate_receipt(std::string_view bytes, const receipt::ReceiptLimits& limits, std::span<const std::string> requested,
                        std::vector<Digest32>* ids) {
  return validate(admit_receipt(bytes, limits), requested, ids);
}

receipt::Report validate_receipt(json::PaddedText bytes, const receipt::ReceiptLimits& limits, std::span<const std::string> requested,
                        std::vector<Digest32>* ids) {
  return validate(admit_receipt(bytes, limits), requested, ids);
}

receipt::Report oversized_receipt_report(std::optional<uint64_t> size, const receipt::ReceiptLimits& limits) {
  return size_limit_report(size, limits.max_bytes);
}

}  // namespace quillmar::validation
