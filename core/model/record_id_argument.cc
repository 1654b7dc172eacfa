/*
 * Turns record ids given as text into digests. parse_record_id_argument accepts only a whole
 * 64-digit lowercase hex id. resolve_record_id also accepts a prefix: it rejects text that is too
 * short, too long or not lowercase hex, collects the distinct ids of the log whose hex form begins
 * with the text, and returns the single match or a Refused or Malformed error naming the text and
 * a few candidates.
 */
#include "core/model/record_id_argument.h"

#include <algorithm>
#include <vector>

#include "core/base/excerpt.h"
#include "core/crypto/digest.h"

namespace quillmar::model {
namespace {

// How many candidates an ambiguous prefix names.
constexpr size_t kCandidatesShown = 4;

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Valid only for characters already checked by is_lower_hex: '0'–'9' map to 0–9 and 'a'–'f' to
// 10–15.
uint8_t nibble(char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

bool begins(const Digest32& id, std::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    // An even digit is the high half of byte i/2 and an odd digit the low half. For prefix "a3"
    // against a first byte of 0xa3, i=0 yields 0xa and i=1 yields 0x3. A prefix of at most 64
    // digits keeps i/2 below 32.
    const uint8_t half = i % 2 == 0 ? id[i / 2] >> 4 : id[i / 2] & 0xF;
    if (half != nibble(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::string short_id_prefix_message(std::string_view text) {
  return "`" + excerpt(text) + "` is too short to name a record: give at least " + std::to_string(kMinIdPrefix) +
         " hex digits of its id";
}

bool is_short_id_prefix(std::string_view text) { return text.size() < kMinIdPrefix && is_lower_hex(text); }

Result<Digest32> resolve_record_id(std::string_view text, std::span<const Digest32> ids) {
  // Short hex text gets the "give at least" message; other bad text falls through to the general
  // check below.
  if (is_short_id_prefix(text)) return fail(ErrorCode::Malformed, short_id_prefix_message(text));
  if (text.size() < kMinIdPrefix || text.size() > 64 || !is_lower_hex(text)) {
    return fail(ErrorCode::Malformed, "`" + excerpt(text) + "` is not a record id or the start of one (" +
                                          std::to_string(kMinIdPrefix) + " to 64 lowercase hex digits)");
  }
  std::vector<Digest32> found;
  for (const Digest32& id : ids) {
    // An id listed twice in `ids` is counted once, so a repeated id is not taken for an ambiguity.
    if (begins(id, text) && std::find(found.begin(), found.end(), id) == found.end()) found.push_back(id);
  }
  if (found.size() == 1) return found[0];
  // A whole id the log does not hold is a question without an answer; a prefix that names no
  // record, or several, is a usage error.
  if (found.empty() && text.size() == 64) return fail(ErrorCode::Refused, "no record " + std::string(text) + " in the log");
  if (found.empty()) return fail(ErrorCode::Malformed, "no record id of the log begins with " + std::string(text));
  // Sorted so the candidates named are the same for the same log, whatever the order of `ids`.
  std::sort(found.begin(), found.end());
  std::string names;
  for (size_t i = 0; i < std::min(found.size(), kCandidatesShown); ++i) {
    names += (i > 0 ? ", " : "") + crypto::to_lower_hex(found[i]);
  }
  // Only the first four sorted candidates are named, followed by an ellipsis, while the count in
  // the message is the full number found.
  if (found.size() > kCandidatesShown) names += ", \u2026";
  return fail(ErrorCode::Malformed, std::string(text) + " begins " + std::to_string(found.size()) +
                                      " record ids: " + names);
}


std::string invalid_record_id_message(std::string_view text) { return "invalid record id " + quote(text); }

Result<Digest32> parse_record_id_argument(std::string_view text) {
  // No prefix matching here: anything but a whole lowercase 64-digit id is Malformed.
  if (auto id = crypto::parse_lower_hex32(text)) return *id;
  return fail(ErrorCode::Malformed, invalid_record_id_message(text));
}

}  // namespace quillmar::model
