// Everything validation decides before replay: limits, parsing, the declared version and profile
// claims, and the two hashes. A receipt that fails here gets a problem report and is never
// replayed; one that passes goes to replay with its rules cut down to its version's schemas.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"
#include "core/receipt/report.h"
#include "core/verify/rules.h"

namespace quillmar::validation {

struct Admission {
  receipt::Receipt receipt;
  // The receipt's rules without the schemas its version does not know. The receipt keeps its
  // rules unchanged: they are what is hashed and what profiles read.
  verify::VerifierRules replay_rules;
  Digest32 rules_hash{};
  Digest32 head_hash{};  // over the ids as the records state them; replay checks them
  // Per record, 1 where reading already found the stated id to be right (receipt::read_receipt);
  // or empty.
  std::vector<uint8_t> ids_confirmed;
};

// The admitted receipt, or the problem report that stops validation.
std::expected<Admission, receipt::Report> admit_receipt(std::string_view bytes, const receipt::ReceiptLimits& limits);
std::expected<Admission, receipt::Report> admit_receipt(json::PaddedText bytes, const receipt::ReceiptLimits& limits);

// The problem texts, produced here and nowhere else.
std::string size_limit_problem(uint64_t size, uint64_t limit);
// For input that was not read to its end (a stream stopped one byte past the limit).
std::string size_limit_problem_unread(uint64_t limit);
// The problem report of a receipt over the size limit, from its length alone (when it is known).
receipt::Report size_limit_report(std::optional<uint64_t> size, uint64_t limit);
std::string unparseable_problem(std::string_view why);
std::string record_limit_problem(uint64_t count, uint64_t limit);
std::string payload_limit_problem(uint64_t position);
std::string ref_limit_problem(uint64_t position);
std::string unsupported_version_problem(std::string_view declared);
std::string profiles_need_version_problem(std::string_view declared);
std::string empty_profile_id_problem(uint64_t position);
std::string repeated_profile_problem(std::string_view id);
std::string rules_not_canonical_problem(std::string_view why);

}  // namespace quillmar::validation
