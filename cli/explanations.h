// What each reason code and each clause of the built-in profiles means, and what usually brings it
// about: the texts of `quillmar explain` and of the reference page made from them (the documentation's reference/codes page).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/model/reason_code.h"
#include "core/profiles/profile_table.h"

namespace quillmar::cli {

struct ReasonExplanation {
  model::ReasonCode code;
  std::string_view means;   // what the verifier found
  std::string_view causes;  // what usually leads there
};

// One per reason code, in the enumeration's order.
const ReasonExplanation& explain_reason(model::ReasonCode code);

struct ClauseExplanation {
  const profiles::ProfileTable* profile;
  const profiles::ProfileClause* clause;  // the statement is the table's own
  std::string_view causes;                // what usually makes it fail
};

// The clause `id` ("B3") of a built-in profile, with its explanation; nothing for any other id.
std::optional<ClauseExplanation> explain_clause(std::string_view id);

// The ids of the built-in profiles, in the order the reference lists them.
inline constexpr std::string_view kBuiltInProfiles[] = {profiles::kCoreProfileId, profiles::kSignedProfileId,
                                                        profiles::kDeliveryProfileId};

// The text `quillmar explain` writes for one reason code, one clause, one profile.
std::string reason_text(const ReasonExplanation& e);
std::string clause_text(const ClauseExplanation& e);
std::string profile_text(const profiles::ProfileTable& table);

// The reference page: every reason code and every clause, in Markdown. Fails (with the message)
// when a clause of a built-in profile has no explanation.
[[nodiscard]] Result<std::string> reference_page();

}  // namespace quillmar::cli
