/*
 * Turns a record into canonical JSON in one of three forms, and reads the stored form back.
 * write_record picks the form: the signing form wraps the body under a domain string, and the
 * other two write the body directly, with AuthorIn and BodyIn deciding for each form whether the
 * signature and the id appear. record_id hashes the content form and seal stores that hash in
 * `id`, so every other field, the signature included, must be final before seal. Reading goes
 * through fixed member tables whose positions drive the switch statements of the readers.
 */
#include "core/model/record.h"

#include "core/json/read_value.h"
#include "core/json/write_value.h"

#include <algorithm>

namespace quillmar::model {

using json::CanonicalWriter;
using json::member;
using json::member_if;
using json::write_object;
using json::write_value;

// Declared `static` in this namespace, not in an unnamed one, so that the list template of
// write_value.h finds them by argument-dependent lookup.
static void write_value(CanonicalWriter& w, const Signature& s) {
  write_object(w, member("key_id", s.key_id), member("sig", s.sig));
}

static void write_value(CanonicalWriter& w, const Ref& ref) {
  write_object(w, member("target", ref.target), member("type", ref.type));
}

namespace {

// The author as one form shows it: the signature member is always in the stored form (null when
// unsigned), in the content form only when signed, and never in the signing form.
struct AuthorIn {
  const Author& author;
  RecordForm form;
};

void write_value(CanonicalWriter& w, const AuthorIn& in) {
  const Author& a = in.author;
  // Stored form: always shown. Content form: shown only when signed. Signing form: never shown. An
  // unsigned author gives "signature":null in the stored form and no key at all in the content
  // form.
  const bool shown = in.form == RecordForm::Stored || (in.form == RecordForm::Content && a.signature);
  write_object(w, member("id", a.id), member_if(shown, "signature", a.signature), member("type", a.type));
}

// The record body shared by all three forms; `id` only in the stored form.
struct BodyIn {
  const Record& record;
  RecordForm form;
};

void write_value(CanonicalWriter& w, const BodyIn& in) {
  const Record& r = in.record;
  // member_if drops `id` from the content and signing forms, so the id, which hashes the content
  // form, never depends on itself.
  write_object(w, member("author", AuthorIn{r.author, in.form}), member("data", r.data),
               member("evidence", r.evidence), member_if(in.form == RecordForm::Stored, "id", r.id),
               member("kind", r.kind), member("refs", r.refs), member("schema", r.schema), member("space", r.space),
               member("thread", r.thread), member("time", r.time));
}

}  // namespace

void write_record(CanonicalWriter& w, const Record& r, RecordForm form) {
  if (form == RecordForm::Signing) {
    // Gives {"domain":kSigningDomain,"record":body}, where the body lacks both the id and the
    // signature, so a signature covers neither itself nor the id sealed after it.
    return write_object(w, member("domain", kSigningDomain), member("record", BodyIn{r, form}));
  }
  write_value(w, BodyIn{r, form});
}

Result<std::string> canonical_record(const Record& r, RecordForm form) {
  std::string out;
  // A size estimate scaled by the data and ref counts; the string still grows past it when needed.
  out.reserve(512 + 4 * r.data.size() + 160 * r.refs.size());
  CanonicalWriter w(out);
  write_record(w, r, form);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return out;
}

Result<Digest32> record_id(const Record& r) {
  // One buffer per thread: ids are computed for every record on every replay.
  thread_local std::string buffer;
  // The buffer keeps its capacity across calls, so it must be cleared first; the hash is taken
  // before returning, so its contents never leave the function.
  buffer.clear();
  json::CanonicalWriter w(buffer);
  write_record(w, r, RecordForm::Content);
  if (auto s = w.status(); !s) return std::unexpected(s.error());
  return crypto::sha256(buffer);
}

Result<void> seal(Record& r) {
  auto id = record_id(r);
  // On error `r.id` is left as it was.
  if (!id) return std::unexpected(id.error());
  r.id = *id;
  return {};
}

namespace {

using json::Manner;
using json::MemberSpec;
using json::ObjectShape;
using json::Value;

// Table position is the index `i` passed to the read_record callback (0 id through 9 evidence), so
// reordering this table means reordering that switch.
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

[[nodiscard]] Status read_signature(Value& v, Signature& out) {
  return v.read_object(kSignatureShape, [&](size_t i, Value& m) -> Status {
    // Index 0 is key_id, and any other index is `sig`, read as bytes.
    return i == 0 ? read_value(m, out.key_id) : m.get_bytes(out.sig);
  });
}

[[nodiscard]] Status read_author(Value& v, Author& out) {
  // Reset first, so an Author being reused does not keep an earlier signature when the input holds
  // null.
  out.signature.reset();
  return v.read_object(kAuthorShape, [&](size_t i, Value& m) -> Status {
    switch (i) {
      case 0: return read_value(m, out.id);
      case 1: return read_value(m, out.type);
      default: {
        // A failed null check is passed on. A consumed null leaves the signature empty; anything
        // else is parsed into a freshly emplaced Signature.
        auto null = m.take_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        return read_signature(m, out.signature.emplace());
      }
    }
  });
}

[[nodiscard]] Status read_refs(Value& v, std::vector<Ref>& out) {
  out.clear();
  return v.for_each_element([&](Value& e) -> Status {
    // The ref is appended before it is read, so after a failed element `out` ends with a partly
    // filled ref. Order is not checked here; refs_canonical does that.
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
      // Index 9, the last entry of kRecordMembers, is evidence.
      default: return read_value(m, out.evidence);
    }
  });
}

Result<Record> parse_record(std::string_view json_text) {
  Record r;
  auto st = json::read_json(json_text, [&](json::Value& v) { return read_record(v, r); });
  // `r` is returned only when read_json and every member read succeed.
  if (!st) return std::unexpected(st.error());
  return r;
}

std::vector<Ref> normalize_refs(std::vector<Ref> refs) {
  std::sort(refs.begin(), refs.end());
  // Sorting by the defaulted <=> (type, then target) puts repeats next to each other, so unique
  // removes all of them; for example, [{B,x},{A,y},{B,x}] becomes [{A,y},{B,x}] when A orders
  // before B.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

bool refs_canonical(std::span<const Ref> refs) {
  // Looks for the first neighbouring pair that is equal or descending. Finding none means the refs
  // are strictly increasing, which holds for empty and single-element spans too.
  return std::adjacent_find(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return !(a < b); }) ==
         refs.end();
}

}  // namespace quillmar::model
