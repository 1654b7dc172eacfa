#include "core/model/record.h"

#include "core/json/read_value.h"

#include <algorithm>

namespace quillmar::model {
namespace {

// Members of the record body shared by all three forms, in canonical key order:
// author, data, evidence, [id], kind, refs, schema, space, thread, time.
void write_body(json::CanonicalWriter& w, const Record& r, RecordForm form) {
  w.begin_object();
  w.key("author");
  w.begin_object();
  w.key("id");
  w.string(r.author.id);
  // Stored: always, null when unsigned. Content: only when signed. Signing: never.
  if (form == RecordForm::Stored || (form == RecordForm::Content && r.author.signature)) {
    w.key("signature");
    if (r.author.signature) {
      w.begin_object();
      w.key("key_id");
      w.string(r.author.signature->key_id);
      w.key("sig");
      w.bytes(r.author.signature->sig);
      w.end_object();
    } else {
      w.null();
    }
  }
  w.key("type");
  w.string(name(r.author.type));
  w.end_object();
  w.key("data");
  w.bytes(r.data);
  w.key("evidence");
  w.string(name(r.evidence));
  if (form == RecordForm::Stored) {
    w.key("id");
    w.digest(r.id);
  }
  w.key("kind");
  w.string(name(r.kind));
  w.key("refs");
  w.begin_array();
  for (const Ref& ref : r.refs) {
    w.begin_object();
    w.key("target");
    w.digest(ref.target);
    w.key("type");
    w.string(name(ref.type));
    w.end_object();
  }
  w.end_array();
  w.key("schema");
  w.digest(r.schema);
  w.key("space");
  w.digest(r.space);
  w.key("thread");
  w.digest(r.thread);
  w.key("time");
  w.uint(r.time);
  w.end_object();
}

json::JsonValue digest_json(std::span<const uint8_t> d) {
  json::JsonArray a;
  a.reserve(d.size());
  for (uint8_t b : d) a.emplace_back(uint64_t{b});
  return a;
}

}  // namespace

void write_record(json::CanonicalWriter& w, const Record& r, RecordForm form) {
  if (form == RecordForm::Signing) {
    w.begin_object();
    w.key("domain");
    w.string(kSigningDomain);
    w.key("record");
    write_body(w, r, form);
    w.end_object();
    return;
  }
  write_body(w, r, form);
}

Result<std::string> canonical_record(const Record& r, RecordForm form) {
  std::string out;
  out.reserve(512 + 4 * r.data.size() + 160 * r.refs.size());
  json::CanonicalWriter w(out);
  write_record(w, r, form);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return out;
}

json::JsonValue record_to_json(const Record& r, RecordForm form) {
  json::JsonObject author{{"id", r.author.id}, {"type", std::string(name(r.author.type))}};
  auto signature_json = [&]() -> json::JsonValue {
    return json::JsonObject{{"key_id", r.author.signature->key_id}, {"sig", digest_json(r.author.signature->sig)}};
  };
  if (form == RecordForm::Stored) {
    author.emplace_back("signature", r.author.signature ? signature_json() : json::JsonValue(nullptr));
  } else if (form == RecordForm::Content && r.author.signature) {
    author.emplace_back("signature", signature_json());
  }
  json::JsonArray refs;
  for (const Ref& ref : r.refs) {
    refs.emplace_back(json::JsonObject{{"type", std::string(name(ref.type))}, {"target", digest_json(ref.target)}});
  }
  json::JsonObject body{
      {"space", digest_json(r.space)},   {"thread", digest_json(r.thread)},
      {"time", r.time},                  {"author", std::move(author)},
      {"kind", std::string(name(r.kind))}, {"schema", digest_json(r.schema)},
      {"data", digest_json(r.data)},     {"refs", std::move(refs)},
      {"evidence", std::string(name(r.evidence))},
  };
  if (form == RecordForm::Stored) body.emplace_back("id", digest_json(r.id));
  if (form == RecordForm::Signing) {
    return json::JsonObject{{"domain", std::string(kSigningDomain)}, {"record", std::move(body)}};
  }
  return body;
}

Result<Digest32> record_id(const Record& r) {
  // One buffer per thread: ids are computed for every record on every replay.
  thread_local std::string buffer;
  buffer.clear();
  json::CanonicalWriter w(buffer);
  write_record(w, r, RecordForm::Content);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return crypto::sha256(buffer);
}

Result<void> seal(Record& r) {
  auto id = record_id(r);
  if (!id) return std::unexpected(id.error());
  r.id = *id;
  return {};
}

namespace {

using json::Manner;
using json::MemberSpec;
using json::ObjectShape;
using json::Value;

constexpr MemberSpec kRecordMembers[] = {
    {"id", Manner::Required},     {"space", Manner::Required}, {"thread", Manner::Required},
    {"time", Manner::Required},   {"author", Manner::Required}, {"kind", Manner::Required},
    {"schema", Manner::Required}, {"data", Manner::Required},  {"refs", Manner::Required},
    {"evidence", Manner::Required},
};
constexpr ObjectShape kRecordShape{"struct Record", kRecordMembers};

constexpr MemberSpec kAuthorMembers[] = {
    {"id", Manner::Required}, {"type", Manner::Required}, {"signature", Manner::NullWhenAbsent}};
constexpr ObjectShape kAuthorShape{"struct Author", kAuthorMembers};

constexpr MemberSpec kSignatureMembers[] = {{"key_id", Manner::Required}, {"sig", Manner::Required}};
constexpr ObjectShape kSignatureShape{"struct Signature", kSignatureMembers};

constexpr MemberSpec kRefMembers[] = {{"type", Manner::Required}, {"target", Manner::Required}};
constexpr ObjectShape kRefShape{"struct Ref", kRefMembers};

using json::read_value;

Status read_signature(Value& v, Signature& out) {
  return v.read_object(kSignatureShape, [&](size_t i, Value& m) -> Status {
    return i == 0 ? read_value(m, out.key_id) : m.get_bytes(out.sig);
  });
}

Status read_author(Value& v, Author& out) {
  out.signature.reset();
  return v.read_object(kAuthorShape, [&](size_t i, Value& m) -> Status {
    switch (i) {
      case 0: return read_value(m, out.id);
      case 1: return read_value(m, out.type);
      default: {
        auto null = m.take_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        return read_signature(m, out.signature.emplace());
      }
    }
  });
}

Status read_refs(Value& v, std::vector<Ref>& out) {
  out.clear();
  return v.for_each_element([&](Value& e) -> Status {
    Ref& ref = out.emplace_back();
    return e.read_object(kRefShape, [&](size_t i, Value& m) -> Status {
      return i == 0 ? read_value(m, ref.type) : m.get_digest(ref.target);
    });
  });
}

}  // namespace

Status read_record(json::Value& v, Record& out) {
  return v.read_object(kRecordShape, [&](size_t i, Value& m) -> Status {
    switch (i) {
      case 0: return m.get_digest(out.id);
      case 1: return m.get_digest(out.space);
      case 2: return m.get_digest(out.thread);
      case 3: return read_value(m, out.time);
      case 4: return read_author(m, out.author);
      case 5: return read_value(m, out.kind);
      case 6: return m.get_digest(out.schema);
      case 7: return m.get_bytes(out.data);
      case 8: return read_refs(m, out.refs);
      default: return read_value(m, out.evidence);
    }
  });
}

Result<Record> parse_record(std::string_view json_text) {
  Record r;
  auto st = json::read_json(json_text, [&](json::Value& v) { return read_record(v, r); });
  if (!st) return std::unexpected(st.error());
  return r;
}

std::vector<Ref> normalize_refs(std::vector<Ref> refs) {
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

bool refs_canonical(std::span<const Ref> refs) {
  return std::adjacent_find(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return !(a < b); }) ==
         refs.end();
}

}  // namespace quillmar::model
