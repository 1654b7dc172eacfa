// The verifier rules: the policy a log is committed under and a receipt is validated against.
// Parsed once from JSON, immutable afterwards, and identified by the rules hash.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/model/enums.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/model/payload.h"

namespace quillmar::verify {

using model::AuthorRole;
using model::BindingMode;
using model::EvidenceClass;
using model::RecordKind;
using model::SummaryType;

// Sets and maps are ordered: their order is what serialisation writes, and the rules hash
// depends on it. Actor ids are looked up by string_view without a copy.
struct VerifierRules {
  Digest32 space{};
  std::map<Digest32, RecordKind> kind_schema_map;
  std::set<RecordKind> signature_required_kinds;
  std::map<std::string, std::set<Digest32>, std::less<>> author_keys;
  std::map<std::string, AuthorRole, std::less<>> author_roles;
  std::set<std::string, std::less<>> admin_retraction_actors;
  std::set<SummaryType> allowed_summary_types;
  std::map<RecordKind, EvidenceClass> evidence_thresholds;
  uint32_t max_context_records = 0;
  BindingMode min_binding = BindingMode::Reported;
  bool selection_requires_evaluation = true;
  std::set<std::string, std::less<>> reaffirmation_actors;
  uint32_t max_considered = 4096;
  bool selection_requires_approval = false;
  bool reject_compromised_continuation = false;

  bool operator==(const VerifierRules&) const = default;

  // What the verifier asks of them.
  std::optional<RecordKind> kind_of_schema(const Digest32& schema) const;
  bool signature_required(RecordKind kind) const { return signature_required_kinds.contains(kind); }
  // The pinned keys of an actor; nullptr when the actor is not pinned.
  const std::set<Digest32>* keys_of(std::string_view actor) const;
  std::optional<AuthorRole> role_of(std::string_view actor) const;
  bool is_admin_retraction_actor(std::string_view actor) const { return admin_retraction_actors.contains(actor); }
  bool is_reaffirmation_actor(std::string_view actor) const { return reaffirmation_actors.contains(actor); }
  bool summary_type_allowed(SummaryType type) const { return allowed_summary_types.contains(type); }
  // The weakest evidence class a record of `kind` may carry; nullopt when there is no threshold.
  std::optional<EvidenceClass> evidence_threshold(RecordKind kind) const;
};

// The field names in declaration order: the order of the positional form and of "missing field".
inline constexpr std::array<std::string_view, 15> kRulesFieldNames = {
    "space",
    "kind_schema_map",
    "signature_required_kinds",
    "author_keys",
    "author_roles",
    "admin_retraction_actors",
    "allowed_summary_types",
    "evidence_thresholds",
    "max_context_records",
    "min_binding",
    "selection_requires_evaluation",
    "reaffirmation_actors",
    "max_considered",
    "selection_requires_approval",
    "reject_compromised_continuation",
};
// The first nine have no default.
inline constexpr size_t kRulesRequiredFields = 9;

// Parses a rules JSON text (object or positional form). Every value is read and checked; the
// error carries the reader's message and no partial rules are ever returned.
[[nodiscard]] Result<VerifierRules> parse_rules(std::string_view text);
// The same, reading a padded text in place.
[[nodiscard]] Result<VerifierRules> parse_rules(json::PaddedText text);
// The same from a value inside a larger document (a receipt's "rules").
[[nodiscard]] Status read_rules(json::Value& value, VerifierRules& out);

// Writes the rules object with all fifteen members, members and set elements in canonical order.
void write_rules(json::CanonicalWriter& w, const VerifierRules& rules);
// Canonical bytes of the serialised rules. Rules hold no number outside the safe range, so this
// cannot fail.
std::string canonical_rules(const VerifierRules& rules);
// SHA-256 of the canonical bytes: identifies a rules object.
Digest32 rules_hash(const VerifierRules& rules);

// Fixed texts, produced here and nowhere else.
inline constexpr std::string_view kDuplicateSetMember = "duplicate set member";
inline constexpr std::string_view kDuplicatePairKey = "duplicate key in pair-encoded map";
inline constexpr std::string_view kDuplicateMapKey = "duplicate map key";
inline constexpr std::string_view kDuplicateAuthor = "duplicate author in author_keys";
inline constexpr std::string_view kDuplicateAuthorKey = "duplicate key for author";
inline constexpr std::string_view kExpectingRules = "struct VerifierRules";
inline constexpr std::string_view kExpectingRulesElements = "struct VerifierRules with 15 elements";
inline constexpr std::string_view kExpectingSet = "a sequence with unique members";
inline constexpr std::string_view kExpectingPairs = "a sequence of unique [key, value] pairs";
inline constexpr std::string_view kExpectingPair = "a [key, value] pair";
inline constexpr std::string_view kExpectingMap = "a JSON object with unique keys";
inline constexpr std::string_view kExpectingAuthorKeys = "an actor-key object with unique actors and keys";
// How a caller reports rules that do not parse.
std::string invalid_rules_message(std::string_view why);

}  // namespace quillmar::verify
