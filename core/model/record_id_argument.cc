#include "core/model/record_id_argument.h"

#include "core/crypto/digest.h"
#include "core/json/quoted.h"

namespace quillmar::model {

std::string invalid_record_id_message(std::string_view text) { return "invalid record id " + json::quoted(text); }

Result<Digest32> parse_record_id_argument(std::string_view text) {
  if (auto id = crypto::parse_lower_hex32(text)) return *id;
  return fail(ErrorCode::Malformed, invalid_record_id_message(text));
}

}  // namespace quillmar::model
