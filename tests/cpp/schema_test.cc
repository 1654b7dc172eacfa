/*
 * Checks the schema registry: the known set holds 20 entries, a schema id is the SHA-256 of its
 * name, and lookups map an id back to its name, record kind, base evidence class and payload type.
 * Names not in the registry, whether they differ in version or only in letter case, find no entry,
 * and their base class falls back to Assumed.
 */
#include "core/model/schema.h"

#include <gtest/gtest.h>

#include "core/crypto/digest.h"
#include "core/model/payload.h"

namespace quillmar::model {
namespace {

TEST(Schemas, NamesIdsAndBaseClasses) {
  EXPECT_EQ(known_schemas().size(), 20u);
  EXPECT_EQ(crypto::to_lower_hex(schema_id("quillmar.verdict.v1")),
            crypto::to_lower_hex(crypto::sha256(std::string_view("quillmar.verdict.v1"))));
  struct Case {
    std::string_view name;
    RecordKind kind;
    EvidenceClass base;
  };
  const Case cases[] = {
      {"quillmar.verdict.v1", RecordKind::Verdict, EvidenceClass::Deterministic},
      {"quillmar.evaluation.attested.v1", RecordKind::Evaluation, EvidenceClass::Verified},
      {"quillmar.result.external_receipt.v1", RecordKind::Result, EvidenceClass::Verified},
      {"quillmar.result.effect_confirmation.v1", RecordKind::Result, EvidenceClass::Reported},
      {"quillmar.requirement.v1", RecordKind::Requirement, EvidenceClass::Reported},
      {"quillmar.selection.v1", RecordKind::Selection, EvidenceClass::Inferred},
      {"quillmar.summary.v1", RecordKind::Summary, EvidenceClass::Inferred},
  };
  for (const auto& c : cases) {
    const SchemaInfo* s = find_schema(schema_id(c.name));
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->name, c.name);
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(schema_base_class(schema_id(c.name)), c.base);
  }
  // A name differing only in its version suffix is a different id and finds no entry.
  EXPECT_EQ(find_schema(schema_id("quillmar.verdict.v2")), nullptr);
  // Lookup is by the hash of the exact bytes, so a change of letter case alone gives an unknown
  // schema, whose base class is Assumed.
  EXPECT_EQ(schema_base_class(schema_id("Quillmar.verdict.v1")), EvidenceClass::Assumed);
  EXPECT_EQ(default_space_id(), crypto::sha256(std::string_view("quillmar.default_space.v1")));
}


TEST(Schemas, NamesAndPayloadTypes) {
  for (const SchemaInfo& s : known_schemas()) {
    EXPECT_EQ(schema_name(schema_id(s.name)), s.name);
    // Every registered schema must also have a payload type, so adding a schema without one fails
    // here.
    EXPECT_TRUE(payload_type_of(s.name)) << s.name;
  }
  EXPECT_FALSE(schema_name(schema_id("quillmar.request.v2")));
}

}  // namespace
}  // namespace quillmar::model
