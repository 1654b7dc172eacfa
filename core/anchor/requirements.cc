/*
 * Turns a validation report and a caller's requirements into readable texts, one for each
 * requirement that does not hold. Profile results come first, then the pinned rules and head
 * hashes, then the checkpoint. The checkpoint is opened against the trusted keys, and then
 * check_checkpoint_tree compares it with the Merkle tree of the receipt's first records. An empty
 * list means every requirement held.
 */
#include "core/anchor/requirements.h"

#include "core/anchor/merkle.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"

namespace quillmar::anchor {
namespace {

// The switch returns for Unknown and NonConformant, so the last return is reached only for a
// Conformant profile that met() still rejected.
std::string profile_unmet(const receipt::ProfileResult& p) {
  const std::string who = std::string("profile \"") + excerpt(p.id) + "\" (" + (p.declared ? "declared" : "required") + ")";
  switch (p.status) {
    case receipt::ProfileStatus::Unknown:
      return who + " is not a profile this validator knows";
    case receipt::ProfileStatus::NonConformant:
      return who + " is not conformant";
    case receipt::ProfileStatus::Conformant:
      break;
  }
  return who + " is conformant, but its declaration does not match the profile's table";
}

std::string pin_unmet(std::string_view what, const Digest32& found, const Digest32& pinned) {
  return std::string(what) + " is " + crypto::to_lower_hex(found) + ", not the pinned " + crypto::to_lower_hex(pinned);
}

}  // namespace

Status check_checkpoint_tree(const Checkpoint& checkpoint, std::span<const Digest32> ids) {
  // A checkpoint larger than the records read cannot be formed from them: a size of 5 with 3 ids
  // is refused here.
  if (checkpoint.size > ids.size()) {
    return fail(ErrorCode::Refused, "the receipt has " + std::to_string(ids.size()) +
                                        " records, fewer than the checkpoint's " + std::to_string(checkpoint.size));
  }
  // Only the first `size` ids build the tree, so a receipt of 7 records can still match a
  // checkpoint of 5.
  const MerkleTree tree = MerkleTree::from_ids(ids.first(checkpoint.size));
  if (tree.root() != checkpoint.root) {
    return fail(ErrorCode::Refused, "the receipt's first " + std::to_string(checkpoint.size) +
                                        " records do not have the checkpoint's root");
  }
  return {};
}

std::vector<std::string> unmet_requirements(const receipt::Report& report, std::span<const Digest32> ids,
                                            const Requirements& req) {
  std::vector<std::string> unmet;
  for (const receipt::ProfileResult& p : report.profiles) {
    if (!p.met()) unmet.push_back(profile_unmet(p));
  }
  if (req.rules_hash && report.rules_hash != *req.rules_hash) {
    unmet.push_back(pin_unmet("the rules hash", report.rules_hash, *req.rules_hash));
  }
  if (req.head && report.head_hash != *req.head) unmet.push_back(pin_unmet("the head hash", report.head_hash, *req.head));
  if (req.checkpoint) {
    // After a problem `ids` is empty, so a tree check would only report a shortfall of records
    // rather than the real cause.
    if (report.problem) {
      unmet.push_back("the checkpoint cannot be checked: the receipt was not read");
    } else if (auto checkpoint = open_checkpoint(*req.checkpoint, req.trusted); !checkpoint) {
      unmet.push_back("checkpoint: " + checkpoint.error().message);
    } else if (auto st = check_checkpoint_tree(*checkpoint, ids); !st) {
      unmet.push_back("checkpoint: " + st.error().message);
    }
  }
  return unmet;
}

}  // namespace quillmar::anchor
