// A receipt: the portable export of one log. One JSON document holding the version it was written
// under, the profiles it claims, the rules the log was committed under and every record in log
// order. Reading parses only; validation (validate.h) is the decision on it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/json/json_reader.h"
#include "core/model/record.h"
#include "core/verify/rules.h"

namespace quillmar::receipt {

// One claimed profile: which clause table, by id, version and table hash.
struct ProfileRef {
  std::string id;
  uint32_t version = 0;
  Digest32 hash{};
  bool operator==(const ProfileRef&) const = default;
};

struct Receipt {
  std::string spec_version;
  std::vector<ProfileRef> profiles;  // in declaration order; empty when none are claimed
  verify::VerifierRules rules;
  std::vector<model::Record> records;  // subjects and Verdicts, in log order
  bool operator==(const Receipt&) const = default;
};

// The version every exported receipt declares.
inline constexpr std::string_view kSpecVersion = "0.4";

// A copy of a log and its rules, declaring `kSpecVersion` and no profiles. Nothing is filtered:
// rejected subjects and every Verdict go with it.
Receipt export_receipt(std::span<const model::Record> records, const verify::VerifierRules& rules);

// The canonical bytes. Fails (ErrorCode::NotCanonical, "cannot serialize receipt: ...") when a
// value has no canonical form, such as a record time beyond the safe integer range.
[[nodiscard]] Result<std::string> serialize_receipt(const Receipt& receipt);
std::string cannot_serialize_message(std::string_view why);

// "not a parseable receipt: {}", the reader's message inside: what a reader of receipt bytes reports.
std::string not_parseable_message(std::string_view why);

// Parses receipt bytes, strictly: unknown, repeated and missing members are refused at every level,
// nesting deeper than 128 containers is refused, and only whitespace may follow the document. No
// limit, version or verification is applied. The error carries the reader's own message.
//
// `ids_confirmed`, when given, receives an entry per record or none: 1 where the record's text was
// its canonical stored form and the id it states is the hash of the content form within that text
// (model/canonical_record_read.h), so that replay need not write the form again to check the id.
[[nodiscard]] Result<Receipt> read_receipt(std::string_view bytes, std::vector<uint8_t>* ids_confirmed = nullptr);
// The same over bytes followed by `json::kReadPadding` readable bytes, read in place without a copy
// (for a caller that holds its own copy anyway, such as one that lets go of the bytes' owner).
[[nodiscard]] Result<Receipt> read_receipt(json::PaddedText bytes, std::vector<uint8_t>* ids_confirmed = nullptr);

}  // namespace quillmar::receipt
