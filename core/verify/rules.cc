/*
 * Reads VerifierRules from JSON, either as an object with named members or as an array whose
 * element i is field i. In both forms each field goes through read_field by its index, and that
 * function adds the field's name to any error. Sets, maps, pair lists and author key lists reject
 * duplicates instead of merging them. The rules are written back in a canonical form with the keys
 * sorted, and rules_hash is the SHA-256 of that text. As a result, an object and an array that
 * give the same values hash alike.
 */
#include "core/verify/rules.h"

#include "core/json/read_value.h"
#include "core/json/write_value.h"

#include <algorithm>
#include <vector>

namespace quillmar::verify {
namespace {

using json::JsonType;
using json::Manner;
using json::MemberSpec;
using json::ObjectShape;
using json::Value;
using json::CanonicalWriter;
using json::write_object;
using json::write_value;

// Entry i pairs kRulesFieldNames[i] with its manner: the first nine fields are Required and the
// last six Defaulted. The same index selects the case in read_field_value, so a new field needs an
// entry here, a case there and a member in write_rules.
constexpr MemberSpec kRulesMembers[] = {
    {kRulesFieldNames[0], Manner::Required},   {kRulesFieldNames[1], Manner::Required},
    {kRulesFieldNames[2], Manner::Required},   {kRulesFieldNames[3], Manner::Required},
    {kRulesFieldNames[4], Manner::Required},   {kRulesFieldNames[5], Manner::Required},
    {kRulesFieldNames[6], Manner::Required},   {kRulesFieldNames[7], Manner::Required},
    {kRulesFieldNames[8], Manner::Required},   {kRulesFieldNames[9], Manner::Defaulted},
    {kRulesFieldNames[10], Manner::Defaulted}, {kRulesFieldNames[11], Manner::Defaulted},
    {kRulesFieldNames[12], Manner::Defaulted}, {kRulesFieldNames[13], Manner::Defaulted},
    {kRulesFieldNames[14], Manner::Defaulted},
};
static_assert(std::size(kRulesMembers) == kRulesFieldNames.size());
constexpr ObjectShape kRulesShape{kExpectingRules, kRulesMembers};

[[nodiscard]] std::unexpected<Error> fail(std::string_view message) { return json::read_error(std::string(message)); }

// Fails with an invalid-type error naming `expecting` unless the value is of type `want`.
[[nodiscard]] Status expect_type(Value& v, JsonType want, std::string_view expecting) {
  // Reading the type can fail by itself, and that error is passed on before any comparison.
  auto t = v.type();
  if (!t) return std::unexpected(t.error());
  if (*t != want) return std::unexpected(v.invalid_type(expecting));
  return {};
}

using json::read_value;

// Reads and checks a value that has no place to go, so that nothing is left unread.
[[nodiscard]] Status consume(Value& v) {
  // get_any still reads and checks the value, so bad JSON inside a surplus element is reported,
  // not skipped.
  auto any = v.get_any();
  if (!any) return std::unexpected(any.error());
  return {};
}

// A JSON array read as a set: `read` parses one member into a value for `out`.
template <class Set, class ReadOne>
[[nodiscard]] Status read_set(Value& v, Set& out, ReadOne read) {
  // Each member starts value-initialised and is read before it is inserted. An array such as
  // ["a","a"] fails with kDuplicateSetMember.
  if (auto st = expect_type(v, JsonType::Array, kExpectingSet); !st) return st;
  return v.for_each_element([&](Value& e) -> Status {
    typename Set::value_type member{};
    if (auto st = read(e, member); !st) return st;
    if (!out.insert(std::move(member)).second) return fail(kDuplicateSetMember);
    return {};
  });
}

template <class E>
[[nodiscard]] Status read_enum_set(Value& v, std::set<E>& out) {
  return read_set(v, out, [](Value& e, E& member) { return read_value(e, member); });
}

[[nodiscard]] Status read_string_set(Value& v, std::set<std::string, std::less<>>& out) {
  return read_set(v, out, [](Value& e, std::string& member) -> Status {
    auto s = e.get_string();
    if (!s) return std::unexpected(s.error());
    member.assign(*s);
    return {};
  });
}

// Each element must be a two-element [digest, kind] array. A duplicate schema digest fails, but
// two schemas may map to the same kind.
[[nodiscard]] Status read_kind_schema_map(Value& v, std::map<Digest32, RecordKind>& out) {
  if (auto st = expect_type(v, JsonType::Array, kExpectingPairs); !st) return st;
  return v.for_each_element([&](Value& pair) -> Status {
    if (auto st = expect_type(pair, JsonType::Array, kExpectingPair); !st) return st;
    Digest32 schema{};
    RecordKind kind{};
    size_t count = 0;
    auto st = pair.for_each_element([&](Value& e) -> Status {
      // The post-increment lets element 0 fill schema and element 1 fill kind. Any further
      // elements are consumed, so count still reaches the real length.
      switch (count++) {
        case 0: return e.get_digest(schema);
        case 1: return read_value(e, kind);
        default: return consume(e);
      }
    });
    if (!st) return st;
    // Both short and long pairs fail here, after every element has been read. For example, [d, k,
    // x] reports length 3 and [] reports length 0.
    if (count != 2) return json::read_error(json::invalid_length_message(count, kExpectingPair));
    if (!out.emplace(schema, kind).second) return fail(kDuplicatePairKey);
    return {};
  });
}

// An object whose keys are parsed by `read_key` and values by `read_value`.
template <class Map, class ReadKey, class ReadValue>
[[nodiscard]] Status read_map(Value& v, Map& out, ReadKey read_key, ReadValue read_value) {
  // The duplicate test runs on the parsed key before the value is read, so a repeated key fails
  // even when its value would not read.
  if (auto st = expect_type(v, JsonType::Object, kExpectingMap); !st) return st;
  return v.for_each_member([&](std::string_view key, Value& m) -> Status {
    typename Map::key_type k{};
    if (auto st = read_key(key, k); !st) return st;
    if (out.contains(k)) return fail(kDuplicateMapKey);
    typename Map::mapped_type value{};
    if (auto st = read_value(m, value); !st) return st;
    out.emplace(std::move(k), std::move(value));
    return {};
  });
}

// Actor ids are taken verbatim and cannot fail.
[[nodiscard]] Status read_actor_key(std::string_view key, std::string& out) {
  out.assign(key);
  return {};
}

// The key must be one of RecordKind's names; the error lists them all.
[[nodiscard]] Status read_kind_key(std::string_view key, RecordKind& out) {
  auto kind = model::parse_enum<RecordKind>(key);
  if (!kind) return json::read_error(json::unknown_variant_message(key, model::enum_names<RecordKind>()));
  out = *kind;
  return {};
}

// An actor that appears twice fails, and so does a digest repeated within one actor's list. An
// actor with an empty array is kept with an empty set.
[[nodiscard]] Status read_author_keys(Value& v, std::map<std::string, std::set<Digest32>, std::less<>>& out) {
  if (auto st = expect_type(v, JsonType::Object, kExpectingAuthorKeys); !st) return st;
  return v.for_each_member([&](std::string_view actor, Value& keys) -> Status {
    if (out.contains(actor)) return fail(kDuplicateAuthor);
    if (auto st = expect_type(keys, JsonType::Array, kExpectingAuthorKeys); !st) return st;
    std::set<Digest32> set;
    auto st = keys.for_each_element([&](Value& e) -> Status {
      Digest32 key{};
      if (auto s = e.get_digest(key); !s) return s;
      if (!set.insert(key).second) return fail(kDuplicateAuthorKey);
      return {};
    });
    if (!st) return st;
    out.emplace(std::string(actor), std::move(set));
    return {};
  });
}

// Declared ahead of its definition because read_field calls it first.
[[nodiscard]] Status read_field_value(size_t index, Value& v, VerifierRules& r);

// One field by its index in declaration order. Its errors name it.
[[nodiscard]] Status read_field(size_t index, Value& v, VerifierRules& r) {
  auto st = read_field_value(index, v, r);
  // For example, a bad space digest ends with " in `space`" when kRulesFieldNames[0] is space.
  if (!st) st.error().message += " in `" + std::string(kRulesFieldNames[index]) + "`";
  return st;
}

// Each case index is the field's position in kRulesMembers and in the positional array.
[[nodiscard]] Status read_field_value(size_t index, Value& v, VerifierRules& r) {
  switch (index) {
    case 0: return v.get_digest(r.space);
    case 1: return read_kind_schema_map(v, r.kind_schema_map);
    case 2: return read_enum_set(v, r.signature_required_kinds);
    case 3: return read_author_keys(v, r.author_keys);
    case 4: return read_map(v, r.author_roles, read_actor_key, read_value<AuthorRole>);
    case 5: return read_string_set(v, r.admin_retraction_actors);
    case 6: return read_enum_set(v, r.allowed_summary_types);
    case 7: return read_map(v, r.evidence_thresholds, read_kind_key, read_value<EvidenceClass>);
    case 8: return read_value(v, r.max_context_records);
    case 9: {
      // min_binding is read as an index into BindingMode's names and cast to the enum, so it
      // relies on that name list following the enum's order.
      auto i = v.get_variant(model::enum_names<BindingMode>());
      if (!i) return std::unexpected(i.error());
      r.min_binding = static_cast<BindingMode>(*i);
      return {};
    }
    case 10: return read_value(v, r.selection_requires_evaluation);
    case 11: return read_string_set(v, r.reaffirmation_actors);
    case 12: return read_value(v, r.max_considered);
    case 13: return read_value(v, r.selection_requires_approval);
    case 14: return read_value(v, r.reject_compromised_continuation);
  }
  return consume(v);  // not reached: callers pass indices below fifteen
}

// Fields beyond the given count keep the values of the VerifierRules that read_rules
// default-constructed.
[[nodiscard]] Status read_positional(Value& v, VerifierRules& r) {
  size_t count = 0;
  auto st = v.for_each_element([&](Value& e) -> Status {
    const size_t i = count++;
    // Surplus elements are still read, to check them and to count them for the message.
    return i < kRulesFieldNames.size() ? read_field(i, e, r) : consume(e);
  });
  if (!st) return st;
  // The length check comes after every element has been read. For example, sixteen elements are
  // all read, the sixteenth only consumed, and the read then fails reporting 16.
  if (count < kRulesRequiredFields || count > kRulesFieldNames.size()) {
    return json::read_error(json::invalid_length_message(count, kExpectingRulesElements));
  }
  return {};
}

// An object keyed by actor id. Canonical member order compares UTF-16 code units, which is not
// the map's bytewise order for every key.
template <class Map>
struct ActorKeyed {
  const Map& map;
};
// Clang before 17 deduces no template arguments for an aggregate by itself.
template <class Map>
ActorKeyed(const Map&) -> ActorKeyed<Map>;

// The pointers are sorted by json::key_less instead of the map's own order. The map itself is
// never reordered or copied.
template <class Map>
void write_value(CanonicalWriter& w, const ActorKeyed<Map>& keyed) {
  std::vector<const typename Map::value_type*> order;
  order.reserve(keyed.map.size());
  for (const auto& m : keyed.map) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return json::key_less(a->first, b->first); });
  w.begin_object();
  for (const auto* m : order) {
    w.key(m->first);
    write_value(w, m->second);
  }
  w.end_object();
}

// Thresholds keyed by kind name: canonical order is the names' order, not the kinds'.
struct KindKeyed {
  const std::map<RecordKind, EvidenceClass>& map;
};

// Thresholds are keyed by enum value in the map, but each kind's name is what gets written and
// sorted.
void write_value(CanonicalWriter& w, const KindKeyed& keyed) {
  std::vector<std::pair<std::string_view, EvidenceClass>> order;
  order.reserve(keyed.map.size());
  for (const auto& [kind, cls] : keyed.map) order.emplace_back(model::name(kind), cls);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return json::key_less(a.first, b.first); });
  w.begin_object();
  for (const auto& [kind, cls] : order) {
    w.key(kind);
    write_value(w, cls);
  }
  w.end_object();
}

// The schema map as a list of [schema id, kind] pairs, in schema id order.
struct SchemaPairs {
  const std::map<Digest32, RecordKind>& map;
};

// The map's ascending Digest32 order gives the pair order directly. This is the same [schema,
// kind] shape that read_kind_schema_map reads.
void write_value(CanonicalWriter& w, const SchemaPairs& pairs) {
  w.begin_array();
  for (const auto& [schema, kind] : pairs.map) {
    w.begin_array();
    write_value(w, schema);
    write_value(w, kind);
    w.end_array();
  }
  w.end_array();
}

}  // namespace

// All four lookups return nothing when the key is absent; none of them falls back to a default.
std::optional<RecordKind> VerifierRules::kind_of_schema(const Digest32& schema) const {
  auto it = kind_schema_map.find(schema);
  if (it == kind_schema_map.end()) return std::nullopt;
  return it->second;
}

// The returned pointer points into author_keys and stays valid only while the rules are neither
// changed nor destroyed.
const std::set<Digest32>* VerifierRules::keys_of(std::string_view actor) const {
  auto it = author_keys.find(actor);
  return it == author_keys.end() ? nullptr : &it->second;
}

std::optional<AuthorRole> VerifierRules::role_of(std::string_view actor) const {
  auto it = author_roles.find(actor);
  if (it == author_roles.end()) return std::nullopt;
  return it->second;
}

std::optional<EvidenceClass> VerifierRules::evidence_threshold(RecordKind kind) const {
  auto it = evidence_thresholds.find(kind);
  if (it == evidence_thresholds.end()) return std::nullopt;
  return it->second;
}

// The fields are filled into a local VerifierRules, so on any failure `out` keeps its earlier
// contents and never ends up partly read.
Status read_rules(Value& v, VerifierRules& out) {
  auto t = v.type();
  if (!t) return std::unexpected(t.error());
  VerifierRules r;
  Status st;
  if (*t == JsonType::Object) {
    st = v.read_object(kRulesShape, [&](size_t i, Value& m) { return read_field(i, m, r); });
  } else if (*t == JsonType::Array) {
    st = read_positional(v, r);
  } else {
    return std::unexpected(v.invalid_type(kExpectingRules));
  }
  if (!st) return st;
  out = std::move(r);
  return {};
}

// This overload and the PaddedText one differ only in the text type passed to read_json.
Result<VerifierRules> parse_rules(std::string_view text) {
  VerifierRules r;
  auto st = json::read_json(text, [&](Value& v) { return read_rules(v, r); });
  if (!st) return std::unexpected(st.error());
  return r;
}

Result<VerifierRules> parse_rules(json::PaddedText text) {
  VerifierRules r;
  auto st = json::read_json(text, [&](Value& v) { return read_rules(v, r); });
  if (!st) return std::unexpected(st.error());
  return r;
}

void write_rules(CanonicalWriter& w, const VerifierRules& r) {
  using json::member;
  // The members are listed in ascending key order, which for these ASCII names matches UTF-16 code
  // unit order. The nested actor and kind maps are sorted by their wrappers.
  write_object(w, member("admin_retraction_actors", r.admin_retraction_actors),
               member("allowed_summary_types", r.allowed_summary_types),
               member("author_keys", ActorKeyed{r.author_keys}), member("author_roles", ActorKeyed{r.author_roles}),
               member("evidence_thresholds", KindKeyed{r.evidence_thresholds}),
               member("kind_schema_map", SchemaPairs{r.kind_schema_map}), member("max_considered", r.max_considered),
               member("max_context_records", r.max_context_records), member("min_binding", r.min_binding),
               member("reaffirmation_actors", r.reaffirmation_actors),
               member("reject_compromised_continuation", r.reject_compromised_continuation),
               member("selection_requires_approval", r.selection_requires_approval),
               member("selection_requires_evaluation", r.selection_requires_evaluation),
               member("signature_required_kinds", r.signature_required_kinds), member("space", r.space));
}

std::string canonical_rules(const VerifierRules& rules) {
  std::string out;
  // The reservation is only a capacity hint; longer rules still grow the string.
  out.reserve(1024);
  json::CanonicalWriter w(out);
  write_rules(w, rules);
  return out;
}

// Two rule sets get the same hash exactly when their canonical texts are byte for byte equal.
Digest32 rules_hash(const VerifierRules& rules) { return crypto::sha256(canonical_rules(rules)); }

// The prefix marks the message as coming from rules parsing.
std::string invalid_rules_message(std::string_view why) { return "invalid rules JSON: " + std::string(why); }

}  // namespace quillmar::verify
