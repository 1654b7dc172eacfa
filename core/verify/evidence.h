// The evidence class of a new record: the weakest of its schema's base class and of what flows in
// through its Use and Require refs.
#pragma once

#include <span>

#include "core/base/digest32.h"
#include "core/model/record.h"

namespace quillmar::verify {

// What evidence derivation needs from the log being replayed or written.
class EvidenceLookup {
 public:
  virtual ~EvidenceLookup() = default;
  // The earlier record with this id, or null when it is not in the log.
  virtual const model::Record* find(const Digest32& id) const = 0;
  // Accepted, and neither retracted nor tainted, at this point of the log.
  virtual bool in_good_standing(const Digest32& id) const = 0;
};

// The evidence class of a new record with this schema and these refs: a Use or Require of a record
// of the log in good standing brings that record's class, of any other record of the log Assumed;
// Cause and Replace refs and refs outside the log bring nothing.
model::EvidenceClass derive_evidence(const Digest32& schema, std::span<const model::Ref> refs,
                                     const EvidenceLookup& log);

}  // namespace quillmar::verify
