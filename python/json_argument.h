// A Python value as a JSON value, for free-form arguments such as an action's parameters: what
// `json.dumps` would write without options, apart from non-str keys, which are refused rather
// than turned into strings, and nesting deeper than a record's reader accepts.
#pragma once

#include <optional>

#include "core/json/json_value.h"
#include "python/binding.h"

namespace quillmar::py {

// How deep a value may nest (a list or dict counts one level): well within the depth that a
// record's payload, which holds the value one level down, is read with.
inline constexpr int kMaxJsonArgumentDepth = 64;

// None, bool, int, float, str, and lists, tuples and dicts of them (dict keys str). A value of
// another type raises TypeError; an int beyond 64 bits OverflowError; nesting deeper than the
// limit ValueError. Numbers outside the range canonical JSON admits are left for the canonical
// writer to refuse.
std::optional<json::JsonValue> to_json_value(PyObject* o, const char* what);

}  // namespace quillmar::py
