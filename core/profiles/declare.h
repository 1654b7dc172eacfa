// Declaring profiles on an exported receipt: a claim names a registered table by version and
// hash. Nothing is evaluated at export time, so a false claim exports and later validates as
// not conformant.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/receipt/receipt.h"

namespace quillmar::profiles {

// The receipt with one declaration appended per id, in the given order. Fails, producing nothing,
// on an id declared twice (ErrorCode::Refused) or one the registry does not know
// (ErrorCode::Unknown); the first offending id decides.
[[nodiscard]] Result<receipt::Receipt> declare_profiles(receipt::Receipt receipt, std::span<const std::string> ids);

// The two failure messages, produced here and nowhere else.
std::string declared_twice_message(std::string_view id);
std::string unknown_profile_message(std::string_view id);

}  // namespace quillmar::profiles
