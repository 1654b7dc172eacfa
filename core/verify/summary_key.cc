/*
 * Builds a Summary's key by writing [type name, subject, scope] through the canonical JSON writer
 * into a string and taking the SHA-256 of those bytes.
 */
#include "core/verify/summary_key.h"

#include <string>

#include "core/crypto/digest.h"
#include "core/json/canonical.h"

namespace quillmar::verify {

Digest32 summary_key(const model::SummaryData& d) {
  std::string bytes;
  json::CanonicalWriter w(bytes);
  w.begin_array();
  w.string(model::name(d.summary_type));
  w.digest(d.subject);
  w.digest(d.scope);
  w.end_array();
  return crypto::sha256(bytes);
}

}  // namespace quillmar::verify
