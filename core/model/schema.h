// Schema names, their ids, and the evidence class each schema starts from.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/model/digest.h"
#include "core/model/enums.h"
#include "core/model/record.h"

namespace quillmar::model {

// The twenty schema names a record can carry, with the kind each belongs to.
struct SchemaInfo {
  std::string_view name;
  RecordKind kind;
  EvidenceClass base;
};
std::span<const SchemaInfo> known_schemas();

// SHA-256 of the schema name's UTF-8 bytes.
Digest32 schema_id(std::string_view name);
// The known schema with this id, if any.
const SchemaInfo* find_schema(const Digest32& id);
// The evidence class of a record of this schema when nothing weaker flows in: Assumed if unknown.
EvidenceClass schema_base_class(const Digest32& id);

// SHA-256 of "quillmar.default_space.v1".
Digest32 default_space_id();

// What evidence derivation needs from the log being replayed or written.
class EvidenceLookup {
 public:
  virtual ~EvidenceLookup() = default;
  // The earlier record with this id, or null when it is not in the log.
  virtual const Record* find(const Digest32& id) const = 0;
  // Accepted, and neither retracted nor tainted, at this point of the log.
  virtual bool in_good_standing(const Digest32& id) const = 0;
};

// The evidence class of a new record with this schema and these refs.
EvidenceClass derive_evidence(const Digest32& schema, std::span<const Ref> refs, const EvidenceLookup& log);

}  // namespace quillmar::model
