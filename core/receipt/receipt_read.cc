#include "core/json/json_reader.h"
#include "core/json/read_value.h"
#include "core/receipt/receipt.h"

namespace quillmar::receipt {
namespace {

using json::Manner;
using json::MemberSpec;
using json::ObjectShape;
using json::Value;

constexpr MemberSpec kReceiptMembers[] = {
    {"spec_version", Manner::Required},
    {"profiles", Manner::Omittable},
    {"rules", Manner::Required},
    {"records", Manner::Required},
};
constexpr ObjectShape kReceiptShape{"struct Receipt", kReceiptMembers};

constexpr MemberSpec kProfileRefMembers[] = {
    {"id", Manner::Required},
    {"version", Manner::Required},
    {"hash", Manner::Required},
};
constexpr ObjectShape kProfileRefShape{"struct ProfileRef", kProfileRefMembers};

// Containers a receipt may nest, the document's own object counting as the first.
constexpr uint32_t kMaxNesting = 128;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Status read_profile_ref(Value& v, ProfileRef& out) {
  return v.read_object(kProfileRefShape, [&](size_t i, Value& m) -> Status {
    switch (i) {
      case 0: return json::read_value(m, out.id);
      case 1: return json::read_value(m, out.version);
      default: return m.get_digest(out.hash);
    }
  });
}

Status read_body(Value& root, Receipt& out) {
  return root.read_object(kReceiptShape, [&](size_t i, Value& m) -> Status {
    switch (i) {
      case 0: return json::read_value(m, out.spec_version);
      case 1:
        // `null` is no list: only leaving the member out, or [], declares nothing.
        return m.for_each_element([&](Value& e) { return read_profile_ref(e, out.profiles.emplace_back()); });
      case 2: return verify::read_rules(m, out.rules);
      default:
        // Each record is read in place from the document: no intermediate value tree.
        return m.for_each_element([&](Value& e) { return model::read_record(e, out.records.emplace_back()); });
    }
  });
}

template <class Text>
Result<Receipt> read_text(Text text, std::string_view bytes) {
  // JSON texts exchanged between systems carry no byte-order mark; one in front is refused here
  // rather than left to whether the parser underneath happens to skip it.
  if (bytes.starts_with(kByteOrderMark)) return json::read_error("byte-order mark before the document");
  Receipt out;
  auto st = json::read_json(text, [&](Value& root) { return read_body(root, out); }, {.max_depth = kMaxNesting});
  if (!st) return std::unexpected(st.error());
  return out;
}

}  // namespace

std::string not_parseable_message(std::string_view why) { return "not a parseable receipt: " + std::string(why); }

Result<Receipt> read_receipt(std::string_view bytes) { return read_text(bytes, bytes); }

Result<Receipt> read_receipt(json::PaddedText bytes) { return read_text(bytes, bytes.text); }

}  // namespace quillmar::receipt
