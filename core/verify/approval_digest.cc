/*
 * Computes the digests by which an Approval names what it approves. Each builds one canonical JSON
 * array of fixed fields, returns the writer's error if writing failed, and otherwise hashes the
 * written bytes with SHA-256. The selection form leads with a version label and always writes four
 * elements, using null when nothing is replaced.
 */
#include "core/verify/approval_digest.h"

#include <string>

#include "core/crypto/digest.h"
#include "core/json/canonical.h"

namespace quillmar::verify {
namespace {

// The canonical bytes of the array that the writer `fill` completes, hashed.
template <class Fill>
[[nodiscard]] Result<Digest32> digest_of_array(Fill&& fill) {
  std::string out;
  json::CanonicalWriter w(out);
  w.begin_array();
  fill(w);
  w.end_array();
  // A writer failure is returned as the error instead of hashing a partial array.
  if (auto s = w.status(); !s) return std::unexpected(std::move(s.error()));
  return crypto::sha256(out);
}

}  // namespace

Result<Digest32> action_digest(std::string_view author_id, const model::ActionData& action) {
  return digest_of_array([&](json::CanonicalWriter& w) {
    w.string(author_id);
    model::write_payload(w, action);
  });
}

Result<Digest32> selection_approval_digest(std::string_view author_id, const std::optional<Digest32>& replaces,
                                           const model::SelectionData& selection) {
  return digest_of_array([&](json::CanonicalWriter& w) {
    w.string("quillmar.selection-approval.v0.3");
    w.string(author_id);
    // Writing null keeps the replaced id in a fixed position, so a selection with and without one
    // never hash the same fields.
    if (replaces) {
      w.digest(*replaces);
    } else {
      w.null();
    }
    model::write_payload(w, selection);
  });
}

}  // namespace quillmar::verify
