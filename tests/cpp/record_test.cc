/*
 * Tests how records are written in their three forms (Stored, Content, Signing), how the id is
 * derived, how strictly stored text is parsed, and how refs are normalized. record_to_json builds
 * an independent JSON tree for each form. After canonical_json, that tree must match the typed
 * writer canonical_record byte for byte. The form helper turns write errors into strings so they
 * show in failed comparisons. A fuzz test feeds thousands of mutated stored texts to the parser,
 * and each accepted one must survive a write and reread unchanged.
 */
#include "core/model/record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/json/canonical.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/model/schema.h"
#include "tests/cpp/test_support.h"

namespace quillmar::model {
namespace {

using testing::filled;
using testing::sample_record;

// Writes a digest as a JSON array of unsigned integers, one per byte, matching the byte arrays the
// stored form uses (as the "id":[ and "data":[123 checks below expect).
json::JsonValue digest_json(std::span<const uint8_t> d) {
  json::JsonArray a;
  for (uint8_t b : d) a.emplace_back(uint64_t{b});
  return a;
}

// A record form built as a JSON value, member by member, with no regard to member order: an
// oracle for the typed writer, which must list its members in canonical order itself.
json::JsonValue record_to_json(const Record& r, RecordForm form) {
  json::JsonObject author{{"id", r.author.id}, {"type", std::string(name(r.author.type))}};
  auto signature_json = [&]() -> json::JsonValue {
    return json::JsonObject{{"key_id", r.author.signature->key_id}, {"sig", digest_json(r.author.signature->sig)}};
  };
  // Stored always carries a signature member, null when unsigned. Content carries it only when
  // signed. Signing never carries it, so the signed bytes exclude the signature itself.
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
      {"space", digest_json(r.space)},     {"thread", digest_json(r.thread)},
      {"time", r.time},                    {"author", std::move(author)},
      {"kind", std::string(name(r.kind))}, {"schema", digest_json(r.schema)},
      {"data", digest_json(r.data)},       {"refs", std::move(refs)},
      {"evidence", std::string(name(r.evidence))},
  };
  // Only the Stored form has the record's own id, since Content is what the id is computed from.
  if (form == RecordForm::Stored) body.emplace_back("id", digest_json(r.id));
  // Signing wraps the body under "record" beside the domain string, so signed bytes cannot be
  // mistaken for a bare record.
  if (form == RecordForm::Signing) {
    return json::JsonObject{{"domain", std::string(kSigningDomain)}, {"record", std::move(body)}};
  }
  return body;
}

// A signed Retraction whose payload and refs give the mutations much to change.
Record mutation_sample() {
  Record r;
  r.space = default_space_id();
  r.thread = r.space;
  r.time = 7;
  r.author = Author{"agent", AuthorRole::Provider, Signature{std::string(64, 'b'), std::vector<uint8_t>(64, 3)}};
  r.kind = RecordKind::Retraction;
  r.schema = schema_id("quillmar.retraction.v1");
  const std::string payload = R"({"reason":"wrong","target_id":[1,2,3]})";
  r.data.assign(payload.begin(), payload.end());
  // Two refs of different types give normalization and the ref parser something to reorder or
  // reject under mutation.
  r.refs = {{RefType::Cause, Digest32{}}, {RefType::Use, default_space_id()}};
  r.evidence = EvidenceClass::Reported;
  // seal must succeed here; otherwise the fuzz test would start from a record with no valid stored
  // form.
  EXPECT_TRUE(seal(r));
  return r;
}

// A failed write becomes "ERROR " plus its message rather than an exception, so a comparison
// against expected bytes fails visibly with the reason.
std::string form(const Record& r, RecordForm f) {
  auto c = canonical_record(r, f);
  return c ? *c : "ERROR " + c.error().message;
}

TEST(RecordForms, SignatureMemberPerForm) {
  const Record unsigned_r = sample_record(false);
  const Record signed_r = sample_record(true);
  struct Case {
    const Record* record;
    RecordForm form;
    std::string_view author;  // the canonical author object expected in the bytes
  };
  const std::string sig_obj = R"({"key_id":")" + std::string(64, 'a') + R"(","sig":[)" +
                              [] {
                                std::string s;
                                // Builds "7,7,…,7", 64 entries with a comma before all but the
                                // first, as the signed sample's sig bytes are expected to be
                                // written.
                                for (int i = 0; i < 64; ++i) s += i ? ",7" : "7";
                                return s;
                              }() +
                              "]}";
  const std::string signed_author = R"({"id":"agent","signature":)" + sig_obj + R"(,"type":"Provider"})";
  // Signed Stored and Content forms share the same author object. Signing drops the signature even
  // for the signed record.
  const Case cases[] = {
      {&unsigned_r, RecordForm::Stored, R"({"id":"agent","signature":null,"type":"Provider"})"},
      {&unsigned_r, RecordForm::Content, R"({"id":"agent","type":"Provider"})"},
      {&unsigned_r, RecordForm::Signing, R"({"id":"agent","type":"Provider"})"},
      {&signed_r, RecordForm::Stored, signed_author},
      {&signed_r, RecordForm::Content, signed_author},
      {&signed_r, RecordForm::Signing, R"({"id":"agent","type":"Provider"})"},
  };
  for (const auto& c : cases) {
    const std::string bytes = form(*c.record, c.form);
    EXPECT_NE(bytes.find(std::string(R"("author":)") + std::string(c.author)), std::string::npos) << bytes;
    // The author's "id" is a string, so "id":[ matches only the record's own id array, which is
    // present in the Stored form alone.
    EXPECT_EQ(bytes.find("\"id\":[") != std::string::npos, c.form == RecordForm::Stored) << bytes;
    // The Signing form must open with exactly this domain wrapper, and no other form may.
    EXPECT_EQ(bytes.starts_with(R"({"domain":"quillmar.record-signature.v0.3","record":{)"),
              c.form == RecordForm::Signing);
  }
}

TEST(RecordForms, TypedWriterMatchesJsonValue) {
  for (bool signed_record : {false, true}) {
    const Record r = sample_record(signed_record);
    for (RecordForm f : {RecordForm::Stored, RecordForm::Content, RecordForm::Signing}) {
      // record_to_json lists members in no particular order, so this comparison proves the typed
      // writer emits canonical order itself.
      auto via_value = json::canonical_json(record_to_json(r, f));
      ASSERT_TRUE(via_value);
      EXPECT_EQ(form(r, f), *via_value);
    }
  }
}

TEST(RecordForms, StoredMemberOrder) {
  const std::string bytes = form(sample_record(false), RecordForm::Stored);
  size_t last = 0;
  // Members must appear in ascending lexicographic order. Each one must be found strictly after
  // the previous one; "author" sits just after the opening brace, so it is beyond position 0.
  for (const char* member : {"\"author\":", "\"data\":", "\"evidence\":", "\"id\":[", "\"kind\":", "\"refs\":",
                             "\"schema\":", "\"space\":", "\"thread\":", "\"time\":"}) {
    const size_t at = bytes.find(member);
    ASSERT_NE(at, std::string::npos) << member;
    EXPECT_GT(at, last) << member;
    last = at;
  }
}

TEST(RecordId, IsSha256OfContentForm) {
  const Record r = sample_record(true);
  // The id is the SHA-256 of the Content form. Content includes the signature, which is why signed
  // and unsigned samples get different ids below.
  EXPECT_EQ(r.id, crypto::sha256(form(r, RecordForm::Content)));
  // The id binds the signature: the same record unsigned has another id.
  EXPECT_NE(r.id, sample_record(false).id);
  Record changed = r;
  changed.time = 4;
  EXPECT_NE(*record_id(changed), r.id);
  // id itself is not part of the content form.
  changed = r;
  changed.id = filled(9);
  EXPECT_EQ(*record_id(changed), r.id);
}

TEST(RecordId, TimeOutsideSafeRangeHasNoId) {
  Record r = sample_record(false);
  // This is 2^53, one past the largest integer I-JSON allows. JCS cannot write it, so there is no
  // Content form, no id, and seal fails too.
  r.time = 9007199254740992;
  auto id = record_id(r);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "integer 9007199254740992 exceeds the I-JSON safe range required by JCS");
  EXPECT_FALSE(seal(r));
}

TEST(RecordParse, RoundTrip) {
  for (bool signed_record : {false, true}) {
    const Record r = sample_record(signed_record);
    // Parsing the Stored form must give back a record equal to the one written, signed or not.
    auto parsed = parse_record(form(r, RecordForm::Stored));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, r);
  }
}

TEST(RecordParse, UnsignedSpellings) {
  // "signature": null and no signature member read as the same unsigned record.
  const Record r = sample_record(false);
  std::string stored = form(r, RecordForm::Stored);
  const std::string with_null = R"("signature":null,)";
  std::string without = stored;
  // Removes the null signature together with its trailing comma, since "type" follows it in the
  // author object; this leaves valid JSON with no signature member.
  without.erase(without.find(with_null), with_null.size());
  for (const std::string& text : {stored, without}) {
    auto parsed = parse_record(text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, r);
    EXPECT_EQ(form(*parsed, RecordForm::Stored), stored);
  }
}

// Replaces the first occurrence of `from` in the stored form of the sample.
std::string mutate(std::string_view from, std::string_view to) {
  // Always starts from the unsigned sample's Stored form and replaces only the first occurrence.
  // Each `from` must therefore pick out the intended spot, for instance the author's "type" rather
  // than a ref's.
  std::string s = form(sample_record(false), RecordForm::Stored);
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  return s;
}

TEST(RecordParse, StrictFailures) {
  const Digest32 space = default_space_id();
  std::string space_json = "[";
  for (size_t i = 0; i < 32; ++i) space_json += (i ? "," : "") + std::to_string(space[i]);
  space_json += "]";
  // Erasing from the last comma drops the final byte, giving a 31-element array for the length
  // error.
  std::string space31 = space_json;
  space31.erase(space31.rfind(','));
  space31 += "]";
  struct Case {
    std::string text, message;
  };
  // The expected messages are compared whole. That makes the field order in the unknown-field
  // lists, the variant lists and the error wording part of the parser's contract.
  const Case cases[] = {
      {mutate("{\"author\"", "{\"extra\":1,\"author\""),
       "unknown field `extra`, expected one of `id`, `space`, `thread`, `time`, `author`, `kind`, `schema`, `data`, "
       "`refs`, `evidence`"},
      {mutate("\"time\":3", "\"time\":3,\"time\":3"), "duplicate field `time`"},
      {mutate(",\"time\":3", ""), "missing field `time`"},
      {mutate("\"space\":" + space_json, "\"space\":" + space31), "invalid length 31, expected an array of 32 bytes"},
      {mutate("\"data\":[123", "\"data\":[256"), "invalid value: integer `256`, expected u8"},
      {mutate("\"kind\":\"Candidate\"", "\"kind\":\"candidate\""),
       "unknown variant `candidate`, expected one of `Request`, `Action`, `Response`, `Result`, `Summary`, "
       "`Approval`, `Capability`, `Usage`, `Refusal`, `Verdict`, `Plan`, `Retraction`, `Candidate`, `Evaluation`, "
       "`Selection`, `Requirement`"},
      {mutate("\"type\":\"Provider\"", "\"type\":\"Provider\",\"role\":1"),
       "unknown field `role`, expected one of `id`, `type`, `signature`"},
      {mutate("\"signature\":null", "\"signature\":{\"key_id\":\"k\"}"), "missing field `sig`"},
      {mutate("\"type\":\"Cause\"", "\"type\":\"Cause\",\"type\":\"Cause\""), "duplicate field `type`"},
      {mutate("\"evidence\":\"Reported\"", "\"evidence\":\"Reported\",\"evidence\":\"Reported\""),
       "duplicate field `evidence`"},
      {mutate("\"time\":3", "\"time\":-3"), "invalid value: integer `-3`, expected u64"},
      {mutate("\"refs\":[", "\"refs\":{"), "invalid type: map, expected a sequence"},
      {form(sample_record(false), RecordForm::Stored) + "x",
       "trailing characters" + testing::located(form(sample_record(false), RecordForm::Stored) + "x",
                                                form(sample_record(false), RecordForm::Stored).size())},
  };
  // Every case must be refused with exactly its message; none may parse.
  for (const auto& c : cases) {
    auto r = parse_record(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(Refs, Normalize) {
  const Digest32 x = filled(5), y = filled(6);
  struct Case {
    std::vector<Ref> in, out;
  };
  // Normalization sorts by type and then by target bytes, and drops repeats. For example, Replace
  // x, Use y, Use x, Use y becomes Use x, Use y, Replace x.
  const Case cases[] = {
      {{}, {}},
      // Use->X and Cause->X are two refs, Cause first.
      {{{RefType::Use, x}, {RefType::Cause, x}}, {{RefType::Cause, x}, {RefType::Use, x}}},
      {{{RefType::Replace, x}, {RefType::Use, y}, {RefType::Use, x}, {RefType::Use, y}},
       {{RefType::Use, x}, {RefType::Use, y}, {RefType::Replace, x}}},
      {{{RefType::Require, y}, {RefType::Require, y}}, {{RefType::Require, y}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_refs(c.in), c.out);
    // Whatever normalize_refs returns must itself pass refs_canonical.
    EXPECT_TRUE(refs_canonical(c.out));
  }
  // A wrong type order or an exact repeat makes a ref list non-canonical, even when normalizing it
  // would fix it.
  EXPECT_FALSE(refs_canonical(std::vector<Ref>{{RefType::Use, x}, {RefType::Cause, x}}));
  EXPECT_FALSE(refs_canonical(std::vector<Ref>{{RefType::Use, x}, {RefType::Use, x}}));
  // Target bytes compare unsigned: 0x80 sorts after 0x7f.
  EXPECT_TRUE(refs_canonical(std::vector<Ref>{{RefType::Use, filled(0x7f)}, {RefType::Use, filled(0x80)}}));

  // Records equal but for ref order or a repeated ref get the same refs and id.
  Record a = sample_record(false), b = a;
  // b lists its refs out of order and with a repeat. After normalization both records hold the
  // same refs, so their ids agree.
  b.refs = {{RefType::Use, filled(2)}, {RefType::Cause, filled(1)}, {RefType::Use, filled(2)}};
  a.refs = normalize_refs(a.refs);
  b.refs = normalize_refs(b.refs);
  EXPECT_EQ(*record_id(a), *record_id(b));
}


// Mutated stored forms: each is refused with a message, or read into a record that writes back to a
// text reading as the same record. Run under the sanitizers, this is also where a reader that reads
// past its input or skips a value shows up.
TEST(RecordParse, MutatedStoredForms) {
  // A fixed seed makes the 4000 mutations the same on every run, so a failure reproduces.
  std::mt19937_64 rng(1);
  const std::string valid = *canonical_record(mutation_sample(), RecordForm::Stored);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = testing::mutate(valid, rng);
    auto r = parse_record(text);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << text;
      continue;
    }
    ++accepted;
    auto written = canonical_record(*r, RecordForm::Stored);
    if (!written) continue;  // e.g. a time beyond the safe range: no canonical form, no id
    auto again = parse_record(*written);
    ASSERT_TRUE(again) << *written;
    // Records are compared, not texts, because an accepted mutation may have been non-canonical
    // and so differ from what is written back.
    EXPECT_EQ(*again, *r) << text;
  }
  // At least one mutation must be accepted, or the write-and-reread branch would never be
  // exercised.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace quillmar::model
