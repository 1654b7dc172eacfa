// The least work any correct reader of a JSON text must do: one simdjson On-Demand pass that reads
// every value and checks nothing. The baseline that strict reading is measured against. Include
// only in benchmarks compiled with the reader's simdjson flags (bench/CMakeLists.txt).
#pragma once

#include <simdjson.h>

#include <cstdint>

namespace quillmar::bench {

namespace od = simdjson::ondemand;

// No types, ranges, lengths, repeated or unknown keys, depth or trailing text are checked. Keys are
// only touched (a reader must look at each one to know where its value goes). Every number is read
// as what it is (unsigned, signed or double), unsigned first, which is what records hold.
inline uint64_t walk(od::value& v) {
  uint64_t sink = 0;
  switch (v.type().value_unsafe()) {
    case od::json_type::object:
      for (auto member : v.get_object().value_unsafe()) {
        od::field f = std::move(member).value_unsafe();
        sink += static_cast<uint8_t>(*f.key().raw());
        sink += walk(f.value());
      }
      break;
    case od::json_type::array:
      for (auto element : v.get_array().value_unsafe()) {
        od::value e = std::move(element).value_unsafe();
        // Most arrays are byte arrays: an element is tried as an unsigned integer before its type
        // is asked, as a reader that knows the layout would read it.
        uint64_t u;
        if (!e.get_uint64().get(u)) {
          sink += u;
          continue;
        }
        sink += walk(e);
      }
      break;
    case od::json_type::number: {
      // Every number is read in full: as an unsigned, else a signed integer, else a double.
      uint64_t u;
      int64_t i;
      if (!v.get_uint64().get(u)) {
        sink += u;
      } else if (!v.get_int64().get(i)) {
        sink += static_cast<uint64_t>(i);
      } else {
        sink += static_cast<uint64_t>(v.get_double().value_unsafe());
      }
      break;
    }
    case od::json_type::string: sink += v.get_string().value_unsafe().size(); break;
    case od::json_type::boolean: sink += v.get_bool().value_unsafe(); break;
    case od::json_type::null: sink += v.is_null(); break;
  }
  return sink;
}

inline uint64_t full_walk(od::parser& parser, const simdjson::padded_string& text) {
  od::document doc = parser.iterate(text).value_unsafe();
  od::value root = doc.get_value().value_unsafe();
  return walk(root);
}

}  // namespace quillmar::bench
