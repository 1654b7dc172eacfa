#include "core/verify/rules.h"

#include "core/json/read_value.h"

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
using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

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

std::unexpected<Error> fail(std::string_view message) { return json::read_error(std::string(message)); }

// Fails with an invalid-type error naming `expecting` unless the value is of type `want`.
Status expect_type(Value& v, JsonType want, std::string_view expecting) {
  auto t = v.type();
  if (!t) return std::unexpected(t.error());
  if (*t != want) return std::unexpected(v.invalid_type(expecting));
  return {};
}

using json::read_value;

// Reads and checks a value that has no place to go, so that nothing is left unread.
Status consume(Value& v) {
  auto any = v.get_any();
  if (!any) return std::unexpected(any.error());
  return {};
}

// A JSON array read as a set: `read` parses one member into a value for `out`.
template <class Set, class ReadOne>
Status read_set(Value& v, Set& out, ReadOne read) {
  if (auto st = expect_type(v, JsonType::Array, kExpectingSet); !st) return st;
  return v.for_each_element([&](Value& e) -> Status {
    typename Set::value_type member{};
    if (auto st = read(e, member); !st) return st;
    if (!out.insert(std::move(member)).second) return fail(kDuplicateSetMember);
    return {};
  });
}

template <class E>
Status read_enum_set(Value& v, std::set<E>& out) {
  return read_set(v, out, [](Value& e, E& member) { return read_value(e, member); });
}

Status read_string_set(Value& v, std::set<std::string, std::less<>>& out) {
  return read_set(v, out, [](Value& e, std::string& member) -> Status {
    auto s = e.get_string();
    if (!s) return std::unexpected(s.error());
    member.assign(*s);
    return {};
  });
}

Status read_kind_schema_map(Value& v, std::map<Digest32, RecordKind>& out) {
  if (auto st = expect_type(v, JsonType::Array, kExpectingPairs); !st) return st;
  return v.for_each_element([&](Value& pair) -> Status {
    if (auto st = expect_type(pair, JsonType::Array, kExpectingPair); !st) return st;
    Digest32 schema{};
    RecordKind kind{};
    size_t count = 0;
    auto st = pair.for_each_element([&](Value& e) -> Status {
      switch (count++) {
        case 0: return e.get_digest(schema);
        case 1: return read_value(e, kind);
        default: return consume(e);
      }
    });
    if (!st) return st;
    if (count != 2) return json::read_error(json::invalid_length_message(count, kExpectingPair));
    if (!out.emplace(schema, kind).second) return fail(kDuplicatePairKey);
    return {};
  });
}

// An object whose keys are parsed by `read_key` and values by `read_value`.
template <class Map, class ReadKey, class ReadValue>
Status read_map(Value& v, Map& out, ReadKey read_key, ReadValue read_value) {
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

Status read_actor_key(std::string_view key, std::string& out) {
  out.assign(key);
  return {};
}

Status read_kind_key(std::string_view key, RecordKind& out) {
  auto kind = model::parse_enum<RecordKind>(key);
  if (!kind) return json::read_error(json::unknown_variant_message(key, model::enum_names<RecordKind>()));
  out = *kind;
  return {};
}

Status read_author_keys(Value& v, std::map<std::string, std::set<Digest32>, std::less<>>& out) {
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

// One field by its index in declaration order.
Status read_field(size_t index, Value& v, VerifierRules& r) {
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

Status read_positional(Value& v, VerifierRules& r) {
  size_t count = 0;
  auto st = v.for_each_element([&](Value& e) -> Status {
    const size_t i = count++;
    // Surplus elements are still read, to check them and to count them for the message.
    return i < kRulesFieldNames.size() ? read_field(i, e, r) : consume(e);
  });
  if (!st) return st;
  if (count < kRulesRequiredFields || count > kRulesFieldNames.size()) {
    return json::read_error(json::invalid_length_message(count, kExpectingRulesElements));
  }
  return {};
}

// Objects keyed by arbitrary text are written in canonical member order, which is not the
// bytewise order of the map for every key.
template <class Map, class WriteValue>
void write_string_keyed(json::CanonicalWriter& w, const Map& map, WriteValue write_value) {
  std::vector<const typename Map::value_type*> order;
  order.reserve(map.size());
  for (const auto& m : map) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return json::key_less(a->first, b->first); });
  w.begin_object();
  for (const auto* m : order) {
    w.key(m->first);
    write_value(m->second);
  }
  w.end_object();
}

template <class E>
void write_enum_set(json::CanonicalWriter& w, const std::set<E>& set) {
  w.begin_array();
  for (E e : set) w.string(model::name(e));
  w.end_array();
}

void write_string_set(json::CanonicalWriter& w, const std::set<std::string, std::less<>>& set) {
  w.begin_array();
  for (const auto& s : set) w.string(s);
  w.end_array();
}

json::JsonValue digest_json(const Digest32& d) {
  json::JsonArray a;
  a.reserve(d.size());
  for (uint8_t b : d) a.emplace_back(uint64_t{b});
  return a;
}

template <class E>
json::JsonValue enum_set_json(const std::set<E>& set) {
  json::JsonArray a;
  for (E e : set) a.emplace_back(std::string(model::name(e)));
  return a;
}

json::JsonValue string_set_json(const std::set<std::string, std::less<>>& set) {
  json::JsonArray a;
  for (const auto& s : set) a.emplace_back(s);
  return a;
}

}  // namespace

std::optional<RecordKind> VerifierRules::kind_of_schema(const Digest32& schema) const {
  auto it = kind_schema_map.find(schema);
  if (it == kind_schema_map.end()) return std::nullopt;
  return it->second;
}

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

Result<VerifierRules> parse_rules(std::string_view text) {
  VerifierRules r;
  auto st = json::read_json(text, [&](Value& v) { return read_rules(v, r); });
  if (!st) return std::unexpected(st.error());
  return r;
}

void write_rules(json::CanonicalWriter& w, const VerifierRules& r) {
  // Members in canonical order of their names (all ASCII, so bytewise).
  w.begin_object();
  w.key("admin_retraction_actors");
  write_string_set(w, r.admin_retraction_actors);
  w.key("allowed_summary_types");
  write_enum_set(w, r.allowed_summary_types);
  w.key("author_keys");
  write_string_keyed(w, r.author_keys, [&](const std::set<Digest32>& keys) {
    w.begin_array();
    for (const Digest32& k : keys) w.digest(k);
    w.end_array();
  });
  w.key("author_roles");
  write_string_keyed(w, r.author_roles, [&](AuthorRole role) { w.string(model::name(role)); });
  w.key("evidence_thresholds");
  {
    // Keyed by kind name: canonical order is the names' order, not the kinds'.
    std::vector<std::pair<std::string_view, EvidenceClass>> order;
    for (const auto& [kind, cls] : r.evidence_thresholds) order.emplace_back(model::name(kind), cls);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return json::key_less(a.first, b.first); });
    w.begin_object();
    for (const auto& [kind, cls] : order) {
      w.key(kind);
      w.string(model::name(cls));
    }
    w.end_object();
  }
  w.key("kind_schema_map");
  w.begin_array();
  for (const auto& [schema, kind] : r.kind_schema_map) {
    w.begin_array();
    w.digest(schema);
    w.string(model::name(kind));
    w.end_array();
  }
  w.end_array();
  w.key("max_considered");
  w.uint(r.max_considered);
  w.key("max_context_records");
  w.uint(r.max_context_records);
  w.key("min_binding");
  w.string(model::name(r.min_binding));
  w.key("reaffirmation_actors");
  write_string_set(w, r.reaffirmation_actors);
  w.key("reject_compromised_continuation");
  w.boolean(r.reject_compromised_continuation);
  w.key("selection_requires_approval");
  w.boolean(r.selection_requires_approval);
  w.key("selection_requires_evaluation");
  w.boolean(r.selection_requires_evaluation);
  w.key("signature_required_kinds");
  write_enum_set(w, r.signature_required_kinds);
  w.key("space");
  w.digest(r.space);
  w.end_object();
}

json::JsonValue rules_to_json(const VerifierRules& r) {
  json::JsonArray kind_schema_map;
  for (const auto& [schema, kind] : r.kind_schema_map) {
    kind_schema_map.emplace_back(json::JsonArray{digest_json(schema), std::string(model::name(kind))});
  }
  json::JsonObject author_keys;
  for (const auto& [actor, keys] : r.author_keys) {
    json::JsonArray list;
    for (const Digest32& k : keys) list.push_back(digest_json(k));
    author_keys.emplace_back(actor, std::move(list));
  }
  json::JsonObject author_roles;
  for (const auto& [actor, role] : r.author_roles) author_roles.emplace_back(actor, std::string(model::name(role)));
  json::JsonObject evidence_thresholds;
  for (const auto& [kind, cls] : r.evidence_thresholds) {
    evidence_thresholds.emplace_back(std::string(model::name(kind)), std::string(model::name(cls)));
  }
  return json::JsonObject{
      {"space", digest_json(r.space)},
      {"kind_schema_map", std::move(kind_schema_map)},
      {"signature_required_kinds", enum_set_json(r.signature_required_kinds)},
      {"author_keys", std::move(author_keys)},
      {"author_roles", std::move(author_roles)},
      {"admin_retraction_actors", string_set_json(r.admin_retraction_actors)},
      {"allowed_summary_types", enum_set_json(r.allowed_summary_types)},
      {"evidence_thresholds", std::move(evidence_thresholds)},
      {"max_context_records", uint64_t{r.max_context_records}},
      {"min_binding", std::string(model::name(r.min_binding))},
      {"selection_requires_evaluation", r.selection_requires_evaluation},
      {"reaffirmation_actors", string_set_json(r.reaffirmation_actors)},
      {"max_considered", uint64_t{r.max_considered}},
      {"selection_requires_approval", r.selection_requires_approval},
      {"reject_compromised_continuation", r.reject_compromised_continuation},
  };
}

std::string canonical_rules(const VerifierRules& rules) {
  std::string out;
  out.reserve(1024);
  json::CanonicalWriter w(out);
  write_rules(w, rules);
  return out;
}

Digest32 rules_hash(const VerifierRules& rules) { return crypto::sha256(canonical_rules(rules)); }

std::string invalid_rules_message(std::string_view why) { return "invalid rules JSON: " + std::string(why); }

}  // namespace quillmar::verify
