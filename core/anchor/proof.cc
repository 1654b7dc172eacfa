/*
 * Prints inclusion and consistency proofs as compact JSON and parses them back strictly. Both
 * parsers go through ProofObject, which first requires a JSON object with exactly the expected
 * member names and then hands out typed reads of those members, each turning a wrong type into a
 * Malformed error that names the proof. The leaf is written as lowercase hex and read back only in
 * that form, while hashes travel as base64 both ways.
 */
#include "core/anchor/proof.h"

#include <algorithm>
#include <optional>

#include "core/anchor/note.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/json_reader.h"

namespace quillmar::anchor {
namespace {

// Closes the whole object with "]}", so callers open the object and leave a trailing comma before
// calling.
void append_hashes(std::string& out, const std::vector<Digest32>& hashes) {
  out += "\"hashes\":[";
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "\"" + base64_encode(hashes[i]) + "\"";
  }
  out += "]}";
}

// The members of a proof object, each looked up once; anything else is refused.
class ProofObject {
 public:
  static Result<ProofObject> parse(std::string_view text, std::string_view what,
                                   std::initializer_list<std::string_view> members) {
    auto value = json::parse_json(text);
    if (!value) return fail(ErrorCode::Malformed, std::string(what) + " is not JSON: " + value.error().message);
    if (value->type() != json::JsonValue::Type::Object) {
      return fail(ErrorCode::Malformed, std::string(what) + " is not a JSON object");
    }
    for (const auto& [key, v] : value->as_object()) {
      // Unknown members are refused before missing ones, so an object with both problems reports
      // the unknown member.
      if (std::find(members.begin(), members.end(), key) == members.end()) {
        return fail(ErrorCode::Malformed, std::string(what) + " has an unknown member " + excerpt(key));
      }
    }
    for (std::string_view m : members) {
      if (value->find(m) == nullptr) {
        return fail(ErrorCode::Malformed, std::string(what) + " has no member " + std::string(m));
      }
    }
    return ProofObject(std::string(what), std::move(*value));
  }

  Result<uint64_t> count(std::string_view member) const {
    const json::JsonValue* v = value_.find(member);
    // The lookup is non-null only because parse checked that every listed member is present, so
    // member must be one of those names. A value of any other JSON type, such as a string, is
    // refused.
    if (v->type() != json::JsonValue::Type::UInt) {
      return fail(ErrorCode::Malformed, what_ + ": " + std::string(member) + " is not an unsigned integer");
    }
    return v->as_uint();
  }

  Result<std::vector<Digest32>> hashes() const {
    const json::JsonValue* v = value_.find("hashes");
    if (v->type() != json::JsonValue::Type::Array) return fail(ErrorCode::Malformed, what_ + ": hashes is not an array");
    // The length is limited before any element is decoded. A non-string element leaves raw empty
    // and fails like bad base64; out.size() at that point is the element's position, which the
    // message reports.
    if (v->as_array().size() > kMaxProofHashes) {
      return fail(ErrorCode::Malformed, what_ + " has more than " + std::to_string(kMaxProofHashes) + " hashes");
    }
    std::vector<Digest32> out;
    for (const json::JsonValue& h : v->as_array()) {
      std::optional<std::vector<uint8_t>> raw;
      if (h.type() == json::JsonValue::Type::String) raw = base64_decode(h.as_string());
      if (!raw || raw->size() != 32) {
        return fail(ErrorCode::Malformed, what_ + ": hash " + std::to_string(out.size()) + " is not 32 bytes in base64");
      }
      Digest32 d;
      std::copy(raw->begin(), raw->end(), d.begin());
      out.push_back(d);
    }
    return out;
  }

  // Like count, valid only for names passed to parse, whose presence it checked.
  const json::JsonValue& member(std::string_view m) const { return *value_.find(m); }
  const std::string& what() const { return what_; }

 private:
  ProofObject(std::string what, json::JsonValue value) : what_(std::move(what)), value_(std::move(value)) {}
  std::string what_;
  json::JsonValue value_;
};

}  // namespace

std::string proof_json(const InclusionProof& p) {
  // Example: index 3 and size 8 print {"index":3,"size":8,"leaf":"<64 hex digits>","hashes":[...]}
  // with no spaces.
  std::string out = "{\"index\":" + std::to_string(p.index) + ",\"size\":" + std::to_string(p.size) + ",\"leaf\":\"" +
                    crypto::to_lower_hex(p.leaf) + "\",";
  append_hashes(out, p.hashes);
  return out;
}

std::string proof_json(const ConsistencyProof& p) {
  std::string out = "{\"from\":" + std::to_string(p.from) + ",\"to\":" + std::to_string(p.to) + ",";
  append_hashes(out, p.hashes);
  return out;
}

Result<InclusionProof> parse_inclusion_proof(std::string_view text) {
  auto obj = ProofObject::parse(text, "the inclusion proof", {"index", "size", "leaf", "hashes"});
  if (!obj) return std::unexpected(obj.error());
  InclusionProof p;
  auto index = obj->count("index");
  if (!index) return std::unexpected(index.error());
  auto size = obj->count("size");
  if (!size) return std::unexpected(size.error());
  const json::JsonValue& leaf = obj->member("leaf");
  std::optional<Digest32> id;
  // A leaf that is not a string leaves id empty and is refused with the same message as bad hex.
  if (leaf.type() == json::JsonValue::Type::String) id = crypto::parse_lower_hex32(leaf.as_string());
  if (!id) return fail(ErrorCode::Malformed, "the inclusion proof: leaf is not a record id (64 lowercase hex digits)");
  auto hashes = obj->hashes();
  if (!hashes) return std::unexpected(hashes.error());
  p.index = *index;
  p.size = *size;
  p.leaf = *id;
  p.hashes = std::move(*hashes);
  return p;
}

Result<ConsistencyProof> parse_consistency_proof(std::string_view text) {
  auto obj = ProofObject::parse(text, "the consistency proof", {"from", "to", "hashes"});
  if (!obj) return std::unexpected(obj.error());
  ConsistencyProof p;
  // Members are read in a fixed order, so when several are wrong the first of from, to and hashes
  // is the one reported.
  auto from = obj->count("from");
  if (!from) return std::unexpected(from.error());
  auto to = obj->count("to");
  if (!to) return std::unexpected(to.error());
  auto hashes = obj->hashes();
  if (!hashes) return std::unexpected(hashes.error());
  p.from = *from;
  p.to = *to;
  p.hashes = std::move(*hashes);
  return p;
}

}  // namespace quillmar::anchor
