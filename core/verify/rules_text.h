// The rules as JSON text for people and files: compact, members in declaration order, sets and
// maps in their own ascending order. Not the canonical form, which orders members by name and is
// what the rules hash is taken of; both read back as the same rules.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/verify/rules.h"

namespace quillmar::verify {

// The text, or ErrorCode::NotCanonical with "cannot serialize rules: {}".
[[nodiscard]] Result<std::string> rules_text(const VerifierRules& rules);

}  // namespace quillmar::verify
