/*
 * Hashes a profile table from its canonical JSON and holds the registry of the three built-in
 * profiles, each pairing its table with that hash and its clause evaluator. find_profile and
 * profile_table look an id up by exact comparison and hand out pointers into the static registry.
 */
#include "core/profiles/profile_table.h"

#include <array>

#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/profiles/registry.h"

namespace quillmar::profiles {

Digest32 profile_table_hash(const ProfileTable& table) {
  std::string text;
  json::CanonicalWriter w(text);
  // Members in canonical order: clauses, id, version; inside a clause id, statement.
  w.begin_object();
  w.key("clauses");
  w.begin_array();
  for (const ProfileClause& c : table.clauses) {
    w.begin_object();
    w.key("id");
    w.string(c.id);
    w.key("statement");
    w.string(c.statement);
    w.end_object();
  }
  w.end_array();
  w.key("id");
  w.string(table.id);
  w.key("version");
  w.uint(table.version);
  w.end_object();
  // A writer failure yields the zero digest rather than an error, so callers always get a
  // comparable value.
  if (!w.status()) return Digest32{};
  return crypto::sha256(text);
}

const RegisteredProfile* find_profile(std::string_view id) {
  // Built on first use: the tables are constants of their own files.
  static const std::array<RegisteredProfile, 3> registry = {
      RegisteredProfile{core_v1_table(), profile_table_hash(core_v1_table()), &evaluate_core_v1},
      RegisteredProfile{signed_v1_table(), profile_table_hash(signed_v1_table()), &evaluate_signed_v1},
      RegisteredProfile{delivery_v1_table(), profile_table_hash(delivery_v1_table()), &evaluate_delivery_v1},
  };
  // A linear search over three entries; the pointer returned refers to the static array and stays
  // valid for the whole program.
  for (const RegisteredProfile& p : registry) {
    if (p.table.id == id) return &p;
  }
  return nullptr;
}

const ProfileTable* profile_table(std::string_view id) {
  const RegisteredProfile* p = find_profile(id);
  return p ? &p->table : nullptr;
}

}  // namespace quillmar::profiles
