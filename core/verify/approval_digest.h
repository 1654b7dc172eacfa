// The digests an exact Approval names what it approves by: one Action, or one Selection.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/model/payload.h"

namespace quillmar::verify {

// SHA-256 of the canonical [author id, Action payload].
[[nodiscard]] Result<Digest32> action_digest(std::string_view author_id, const model::ActionData& action);

// SHA-256 of the canonical ["quillmar.selection-approval.v0.3", author id, first Replace target
// or null, Selection payload].
[[nodiscard]] Result<Digest32> selection_approval_digest(std::string_view author_id,
                                                         const std::optional<Digest32>& replaces,
                                                         const model::SelectionData& selection);

}  // namespace quillmar::verify
