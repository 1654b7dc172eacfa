/*
 * Tests the built-in profile registry and its table hash. Lookup must match an id exactly and
 * yield the table's version and its clause ids in order. The hash must be SHA-256 over a canonical
 * JSON text of the table. It must also change with any one statement character, with the version
 * and with the order of the clauses. The three built-in tables must hash apart from each other.
 */
#include "core/profiles/profile_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/digest.h"

namespace quillmar::profiles {
namespace {

// Keeps clause ids in table order, so the comparison below checks their order as well as their
// set.
std::vector<std::string> clause_ids(const ProfileTable& t) {
  std::vector<std::string> ids;
  for (const ProfileClause& c : t.clauses) ids.push_back(c.id);
  return ids;
}

TEST(ProfileTable, RegistryKnowsExactlyTheThreeBuiltInIds) {
  struct Case {
    std::string id;
    std::vector<std::string> clauses;
  };
  const Case known[] = {
      {"quillmar-core-v1", {"B1", "B2", "B3", "B4", "B5", "B6"}},
      {"quillmar-core-signed-v1", {"S0", "S1", "S2", "S3"}},
      {"delivery-receipt-v1", {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"}},
  };
  for (const Case& c : known) {
    const ProfileTable* t = profile_table(c.id);
    // ASSERT, not EXPECT, so a missing table ends the test before it is dereferenced.
    ASSERT_NE(t, nullptr) << c.id;
    EXPECT_EQ(t->id, c.id);
    EXPECT_EQ(t->version, 1u) << c.id;
    EXPECT_EQ(clause_ids(*t), c.clauses) << c.id;
    // Statements must be non-empty; the hash test below indexes the last character of each.
    for (const ProfileClause& clause : t->clauses) EXPECT_FALSE(clause.statement.empty()) << c.id << " " << clause.id;
  }
  // Ids compare exactly: no case folding, no trimming, no prefix matching.
  for (const char* id : {"", "quillmar-core", "quillmar-core-v2", "QUILLMAR-CORE-V1", "quillmar-core-v1 ",
                         " delivery-receipt-v1", "delivery-receipt-v1\n"}) {
    EXPECT_EQ(profile_table(id), nullptr) << '"' << id << '"';
  }
}

// The hash is SHA-256 of the canonical text: members sorted (clauses, id, version; inside a
// clause id, statement), no whitespace, strings escaped the canonical way.
TEST(ProfileTable, HashIsOfTheCanonicalTextOfTheTable) {
  struct Case {
    ProfileTable table;
    std::string text;
  };
  // Object members are sorted, but clause order is kept. In the third case B2 stays before B1, and
  // 4294967295, the largest 32-bit value, is written as plain digits. In the fourth, the quote and
  // newline are escaped while the non-ASCII character passes through unescaped.
  const Case cases[] = {
      {{"t", 7, {{"A1", "x"}}}, R"({"clauses":[{"id":"A1","statement":"x"}],"id":"t","version":7})"},
      {{"t", 0, {}}, R"({"clauses":[],"id":"t","version":0})"},
      {{"p-1", 4294967295u, {{"B2", "two"}, {"B1", "one"}}},
       R"({"clauses":[{"id":"B2","statement":"two"},{"id":"B1","statement":"one"}],"id":"p-1","version":4294967295})"},
      {{"q", 1, {{"C", "say \"hi\"\n\u00e9"}}}, "{\"clauses\":[{\"id\":\"C\",\"statement\":\"say \\\"hi\\\"\\n\u00e9\"}],\"id\":\"q\",\"version\":1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_table_hash(c.table), crypto::sha256(c.text)) << c.text;
}

// A declaration names a table by its hash, so every character of every statement must count.
TEST(ProfileTable, OneCharacterOfAnyStatementChangesTheHash) {
  for (const char* id : {"quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"}) {
    const ProfileTable& table = *profile_table(id);
    const Digest32 original = profile_table_hash(table);
    EXPECT_NE(original, Digest32{}) << id;
    for (size_t i = 0; i < table.clauses.size(); ++i) {
      const std::string& statement = table.clauses[i].statement;
      // Each statement is changed at its first, middle and last character.
      for (size_t at : {size_t{0}, statement.size() / 2, statement.size() - 1}) {
        ProfileTable changed = table;
        char& ch = changed.clauses[i].statement[at];
        // Writes 'x', or 'y' where the character already is 'x', so the character always changes.
        ch = ch == 'x' ? 'y' : 'x';
        EXPECT_NE(profile_table_hash(changed), original) << id << " " << table.clauses[i].id << " at " << at;
      }
    }
    ProfileTable renumbered = table;
    renumbered.version = 2;
    EXPECT_NE(profile_table_hash(renumbered), original) << id;
    ProfileTable reordered = table;
    // Each built-in table has at least four clauses, so swapping front and back really reorders
    // them.
    std::swap(reordered.clauses.front(), reordered.clauses.back());
    EXPECT_NE(profile_table_hash(reordered), original) << id;
  }
}

// All three pairs are compared, so no two tables can share a hash.
TEST(ProfileTable, TablesHashApart) {
  const Digest32 core = profile_table_hash(*profile_table("quillmar-core-v1"));
  const Digest32 signed_ = profile_table_hash(*profile_table("quillmar-core-signed-v1"));
  const Digest32 delivery = profile_table_hash(*profile_table("delivery-receipt-v1"));
  EXPECT_NE(core, signed_);
  EXPECT_NE(core, delivery);
  EXPECT_NE(signed_, delivery);
}

}  // namespace
}  // namespace quillmar::profiles
