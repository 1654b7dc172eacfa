#include <algorithm>
#include <cstring>
#include <memory>

#include "core/json/json_reader.h"
#include "core/json/member_array.h"
#include "core/json/read_value.h"
#include "core/model/canonical_record_read.h"
#include "core/receipt/receipt.h"
#include "core/receipt/receipt_read_paths.h"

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

// The receipt's members; `read_records` reads the value of `records`.
Status read_body(Value& root, Receipt& out, json::ValueFn read_records) {
  return root.read_object(kReceiptShape, [&](size_t i, Value& m) -> Status {
    switch (i) {
      case 0: return json::read_value(m, out.spec_version);
      case 1:
        // `null` is no list: only leaving the member out, or [], declares nothing.
        return m.for_each_element([&](Value& e) { return read_profile_ref(e, out.profiles.emplace_back()); });
      case 2: return verify::read_rules(m, out.rules);
      default: return read_records(m);
    }
  });
}

// Containers a record may nest when read as a document of its own: in the receipt it sits in the
// root object's `records` array.
constexpr uint32_t kRecordNesting = kMaxNesting - 2;

Status read_one_record(std::string_view text, model::Record& out) {
  return json::read_json(
      json::PaddedText{text}, [&](Value& v) { return model::read_record(v, out); }, {.max_depth = kRecordNesting});
}

// A thread's padded copy of receipt bytes that cannot be read in place. It keeps its memory for the
// thread's next receipt up to this size; a larger copy goes once it is read, so that threads that
// once read a large receipt do not each hold one.
constexpr size_t kKeepCopy = size_t{32} << 20;

struct PaddedCopy {
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;

  json::PaddedText of(std::string_view bytes) {
    if (capacity < bytes.size() + json::kReadPadding) {
      buffer.reset();  // the old copy goes before the new one is made
      capacity = bytes.size() + json::kReadPadding;
      buffer.reset(new char[capacity]);
    }
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    std::memset(buffer.get() + bytes.size(), 0, json::kReadPadding);
    return {std::string_view(buffer.get(), bytes.size())};
  }
};

// Once this many records are read, all in their canonical form, the records vector is sized for
// the whole array at their average length. Growing it by doubling moves every record read so far at
// each step and leaves up to half of it unused: on a receipt of tens of megabytes, a pass over
// memory the caches no longer hold. The estimate is only a hint: a longer array grows as before.
constexpr size_t kSampledRecords = 32;
// No record in canonical form is shorter: its id, space, thread and schema alone are four arrays
// of 32 numbers. The estimate never reserves room for more records than the rest of the text could
// spell, however short the first ones.
constexpr size_t kShortestRecord = 256;

void reserve_records(size_t count, size_t spelled, size_t remaining, std::vector<model::Record>& records,
                     std::vector<uint8_t>& taken, std::vector<uint8_t>& confirmed) {
  if (spelled == 0) return;
  const size_t expected = std::min(remaining / spelled * count + remaining % spelled * count / spelled,
                                   remaining / kShortestRecord);
  const size_t room = expected + expected / 16 + 1;
  records.reserve(room);
  taken.reserve(room);
  confirmed.reserve(room);
}

Result<Receipt> read_padded(json::PaddedText text, std::vector<uint8_t>* ids_confirmed) {
  if (ids_confirmed != nullptr) ids_confirmed->clear();
  // JSON texts exchanged between systems carry no byte-order mark; one in front is refused here
  // rather than left to whether the parser underneath happens to skip it.
  if (text.text.starts_with(kByteOrderMark)) return json::read_error("byte-order mark before the document");
  if (auto receipt = read_receipt_by_records(text, ids_confirmed)) return std::move(*receipt);
  return read_receipt_whole(text);
}

}  // namespace

std::optional<Receipt> read_receipt_by_records(json::PaddedText text, std::vector<uint8_t>* ids_confirmed) {
  if (ids_confirmed != nullptr) ids_confirmed->clear();
  if (text.text.size() > json::kMaxTextSize) return std::nullopt;
  Receipt out;
  // A record in its canonical stored form is read as the scan meets it, and the scan goes on after
  // it; any other is left in its place, empty, to the general reader below.
  std::vector<uint8_t> taken, confirmed;
  json::MemberArray split;
  size_t first_begin = 0;
  bool all_taken = true;
  const bool found = json::find_member_array(text, "records", split, [&](size_t begin) -> size_t {
    if (out.records.empty()) {
      first_begin = begin;
    } else if (out.records.size() == kSampledRecords && all_taken) {
      reserve_records(out.records.size(), begin - first_begin, text.text.size() - first_begin, out.records, taken, confirmed);
    }
    model::Record& record = out.records.emplace_back();
    const model::CanonicalRecordRead canonical = model::read_canonical_record(text.text.substr(begin), record);
    taken.push_back(canonical.taken() ? 1 : 0);
    confirmed.push_back(canonical.id_holds ? 1 : 0);
    if (!canonical.taken()) {
      all_taken = false;
      record = model::Record{};
      return 0;
    }
    return begin + canonical.length;
  });
  if (!found || out.records.size() != split.elements.size()) return std::nullopt;
  // The rest of the receipt, with an empty array where the records were: small.
  std::string rest;
  rest.reserve(split.open + 1 + (text.text.size() - split.close));
  rest.append(text.text.substr(0, split.open + 1));
  rest.append(text.text.substr(split.close));
  auto st = json::read_json(
      rest,
      [&](Value& root) {
        return read_body(root, out, [&](Value& records) -> Status {
          // The empty array stands for the records: read it as the array it is, then each record.
          if (auto empty = records.for_each_element([](Value&) -> Status { return json::read_error("records"); }); !empty) {
            return empty;
          }
          for (size_t k = 0; k < split.elements.size(); ++k) {
            if (taken[k] != 0) continue;
            const json::ElementSpan& e = split.elements[k];
            if (auto one = read_one_record(text.text.substr(e.begin, e.end - e.begin), out.records[k]); !one) return one;
          }
          return {};
        });
      },
      {.max_depth = kMaxNesting});
  if (!st) return std::nullopt;
  if (ids_confirmed != nullptr) *ids_confirmed = std::move(confirmed);
  return out;
}

Result<Receipt> read_receipt_whole(json::PaddedText text) {
  Receipt out;
  auto st = json::read_json(
      text,
      [&](Value& root) {
        return read_body(root, out, [&](Value& m) {
          // Each record is read in place from the document: no intermediate value tree.
          return m.for_each_element([&](Value& e) { return model::read_record(e, out.records.emplace_back()); });
        });
      },
      {.max_depth = kMaxNesting});
  if (!st) return std::unexpected(st.error());
  return out;
}

std::string not_parseable_message(std::string_view why) { return "not a parseable receipt: " + std::string(why); }

Result<Receipt> read_receipt(std::string_view bytes, std::vector<uint8_t>* ids_confirmed) {
  if (json::padding_on_last_page(bytes)) return read_padded(json::PaddedText{bytes}, ids_confirmed);
  thread_local PaddedCopy copy;
  auto read = read_padded(copy.of(bytes), ids_confirmed);
  if (copy.capacity > kKeepCopy) copy = PaddedCopy();
  return read;
}

Result<Receipt> read_receipt(json::PaddedText bytes, std::vector<uint8_t>* ids_confirmed) {
  return read_padded(bytes, ids_confirmed);
}

}  // namespace quillmar::receipt
