// The record: one content-addressed statement of a log, its enumerations and its three JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/model/enums.h"
#include "core/json/json_reader.h"

namespace quillmar::model {

struct Signature {
  std::string key_id;        // the signer's Ed25519 public key, 64 lowercase hex characters
  std::vector<uint8_t> sig;  // the 64-byte Ed25519 signature
  bool operator==(const Signature&) const = default;
};

struct Author {
  std::string id;  // actor id, compared exactly
  AuthorRole type = AuthorRole::User;
  std::optional<Signature> signature;  // absent: unsigned
  bool operator==(const Author&) const = default;
};

struct Ref {
  RefType type = RefType::Cause;
  Digest32 target{};
  bool operator==(const Ref&) const = default;
  // Canonical ref order: type ordinal, then target bytes.
  auto operator<=>(const Ref&) const = default;
};

struct Record {
  Digest32 id{};
  Digest32 space{};
  Digest32 thread{};
  uint64_t time = 0;
  Author author;
  RecordKind kind = RecordKind::Request;
  Digest32 schema{};
  std::vector<uint8_t> data;  // canonical JSON bytes of the payload
  std::vector<Ref> refs;
  EvidenceClass evidence = EvidenceClass::Assumed;
  bool operator==(const Record&) const = default;
};

enum class RecordForm : uint8_t {
  Stored,   // all ten fields; "signature": null when unsigned
  Content,  // without `id`; `signature` left out when unsigned
  Signing,  // {"domain": ..., "record": content without `id` and without `signature`}
};

inline constexpr std::string_view kSigningDomain = "quillmar.record-signature.v0.3";

// Writes a record's form as canonical JSON.
void write_record(json::CanonicalWriter& w, const Record& r, RecordForm form);
[[nodiscard]] Result<std::string> canonical_record(const Record& r, RecordForm form);

// SHA-256 of the canonical content form.
[[nodiscard]] Result<Digest32> record_id(const Record& r);
// Stores `record_id` in `id`. Done once, after signing.
[[nodiscard]] Result<void> seal(Record& r);

// Parses the stored form, strictly. Errors carry the reader's text.
[[nodiscard]] Status read_record(json::Value& v, Record& out);
Result<Record> parse_record(std::string_view json_text);

// Refs sorted by (type, target) with exact repeats removed.
std::vector<Ref> normalize_refs(std::vector<Ref> refs);
// True when the refs are strictly increasing in canonical order.
bool refs_canonical(std::span<const Ref> refs);

}  // namespace quillmar::model
