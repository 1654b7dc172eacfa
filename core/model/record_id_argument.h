// A record id given by a person or a program as text: 64 lowercase hexadecimal characters, or where
// a log is at hand the start of them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"

namespace quillmar::model {

// The id, or ErrorCode::Malformed with "invalid record id {}" (the text quoted).
[[nodiscard]] Result<Digest32> parse_record_id_argument(std::string_view text);

std::string invalid_record_id_message(std::string_view text);

// Record ids as people see them: the tools show ids cut short, so a record id may also be given
// as the start of one that names a single record of the log at hand. The fewest hex digits a
// prefix must have:
inline constexpr size_t kMinIdPrefix = 4;

// Lowercase hex text too short to be a prefix (fewer than kMinIdPrefix digits, the empty text too),
// and what it is told: "give at least 4 hex digits".
bool is_short_id_prefix(std::string_view text);
std::string short_id_prefix_message(std::string_view text);

// The id among `ids` that `text` (4 to 64 lowercase hex digits) begins. Malformed text, a prefix no
// id begins and one that several begin are `Malformed` (a usage error), naming the text and, for the
// last, a few of the candidates; a whole id that no record has is `Refused`.
[[nodiscard]] Result<Digest32> resolve_record_id(std::string_view text, std::span<const Digest32> ids);

}  // namespace quillmar::model
