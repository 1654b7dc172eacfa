// Starter rules: every actor bound to a role, every schema mapped to its kind, and the baseline
// evidence thresholds of the core profile, so that a log can be started without writing a rules
// object by hand and conforms to that profile from its first record. The Python module's
// `default_rules` and the tool's `quillmar rules init` are both this.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/verify/rules.h"

namespace quillmar::verify {

struct DefaultRulesArgs {
  std::map<std::string, std::string, std::less<>> authors;  // actor id -> role name, any letter case
  uint32_t max_context = 200;
  std::vector<std::string> admins;       // may retract records that others authored
  std::vector<std::string> reaffirmers;  // when any, the only authors of reaffirming selections
  bool require_signatures = false;       // on Candidate, Evaluation, Selection, Retraction, Requirement
  std::map<std::string, std::vector<std::string>, std::less<>> author_keys;  // actor -> Ed25519 keys in hex
  // The summary types the rules allow, by name; every one of them when not given.
  std::optional<std::vector<std::string>> summary_types;
  // Further kinds whose records must be signed, by name (any kind but Verdict), such as the
  // Approvals and Results of an agent run.
  std::vector<std::string> signed_kinds;
};

inline constexpr uint32_t kDefaultMaxContext = 200;

// The rules, or the first failing check's message (ErrorCode::Refused, or ErrorCode::Malformed for
// a role, key, summary type or kind that does not read). Actors and their keys are checked in
// ascending order of actor id, every admin before any reaffirmer, then the summary types and the
// signed kinds in the order given.
[[nodiscard]] Result<VerifierRules> default_rules(const DefaultRulesArgs& args);

// The starter rules as the text both surfaces return (see rules_text.h); a failure to serialise
// is ErrorCode::NotCanonical, any other failure is a refused argument.
[[nodiscard]] Result<std::string> default_rules_text(const DefaultRulesArgs& args);

}  // namespace quillmar::verify
