// The twenty schemas a record can carry: one row each, with the schema's name, its kind, the
// evidence class a record of it starts from, and the payload type its data reads as.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/base/digest32.h"
#include "core/model/enums.h"
#include "core/model/payload_enums.h"

namespace quillmar::model {

struct SchemaInfo {
  std::string_view name;
  RecordKind kind;
  EvidenceClass base;
  PayloadType payload;
  Digest32 id;  // schema_id(name)
};
// In the order of the schema table; every row's id filled in.
std::span<const SchemaInfo> known_schemas();

// SHA-256 of the schema name's UTF-8 bytes.
Digest32 schema_id(std::string_view name);
// The known schema with this id or name, if any.
const SchemaInfo* find_schema(const Digest32& id);
const SchemaInfo* find_schema_by_name(std::string_view name);
// The evidence class of a record of this schema when nothing weaker flows in: Assumed if unknown.
EvidenceClass schema_base_class(const Digest32& id);

// SHA-256 of "quillmar.default_space.v1".
Digest32 default_space_id();

}  // namespace quillmar::model
