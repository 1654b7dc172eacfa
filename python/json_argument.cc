/*
 * Converts a Python value into json::JsonValue through the recursive convert, which carries the
 * nesting depth and checks it once per list, tuple or dict. Scalars map directly. An int is read
 * as signed 64 bits first and falls back to unsigned. A dict is walked over for_each_item's
 * snapshot, and its members keep the dict's iteration order.
 */
#include "python/json_argument.h"

#include <string>

namespace quillmar::py {
namespace {

// If PyType_GetName fails, its own error stays set, so an exception is set either way.
void not_json(PyObject* o, const char* what) {
  Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  if (type_name) PyErr_Format(PyExc_TypeError, "%s must hold only JSON values, not %U", what, type_name.get());
}

std::optional<json::JsonValue> convert(PyObject* o, const char* what, int depth) {
  if (o == Py_None) return json::JsonValue(nullptr);
  // Checked before PyLong_Check because bool is a subclass of int; without this order True would
  // become 1.
  if (PyBool_Check(o)) return json::JsonValue(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    // overflow gives the sign of an out-of-range int: 2**63 gives 1, and -2**63-1 gives -1.
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (n == -1 && PyErr_Occurred()) return std::nullopt;
    if (overflow == 0) return json::JsonValue::integer(n);
    // Only a positive overflow can still fit: 2**63 up to 2**64-1 becomes unsigned. 2**64 fails
    // the unsigned read too, and that error is cleared so the OverflowError below can name the
    // argument.
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return json::JsonValue(static_cast<uint64_t>(u));
      PyErr_Clear();
    }
    PyErr_Format(PyExc_OverflowError, "%s holds an int outside 64 bits", what);
    return std::nullopt;
  }
  // Infinities and NaN are passed on unchanged; the header leaves them for the canonical writer to
  // refuse.
  if (PyFloat_Check(o)) return json::JsonValue(PyFloat_AsDouble(o));
  if (PyUnicode_Check(o)) {
    auto s = to_str(o, what);
    if (!s) return std::nullopt;
    return json::JsonValue(std::string(*s));
  }
  const bool list = PyList_Check(o), tuple = PyTuple_Check(o), dict = PyDict_Check(o);
  if (!list && !tuple && !dict) {
    not_json(o, what);
    return std::nullopt;
  }
  // Only containers are counted. With a limit of 64, containers at depths 0 to 63 pass, so 64
  // nested lists are accepted and a 65th raises ValueError.
  if (depth >= kMaxJsonArgumentDepth) {
    PyErr_Format(PyExc_ValueError, "%s nests deeper than %d levels", what, kMaxJsonArgumentDepth);
    return std::nullopt;
  }
  if (dict) {
    json::JsonObject members;
    const bool converted = for_each_item(o, [&](PyObject* key, PyObject* value) {
      if (!PyUnicode_Check(key)) {
        Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(key)));
        if (type_name) PyErr_Format(PyExc_TypeError, "%s keys must be str, not %U", what, type_name.get());
        return false;
      }
      auto k = to_str(key, what);
      if (!k) return false;
      auto v = convert(value, what, depth + 1);
      if (!v) return false;
      members.emplace_back(std::string(*k), std::move(*v));
      return true;
    });
    if (!converted) return std::nullopt;
    return json::JsonValue(std::move(members));
  }
  const Py_ssize_t size = list ? PyList_Size(o) : PyTuple_Size(o);
  // A negative size means the size read failed, and its error is set.
  if (size < 0) return std::nullopt;
  json::JsonArray items;
  items.reserve(static_cast<size_t>(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    PyObject* item = list ? PyList_GetItem(o, k) : PyTuple_GetItem(o, k);  // borrowed
    if (item == nullptr) return std::nullopt;
    // Keeps the item alive while it is converted, even if the sequence drops it meanwhile.
    Ref held = Ref::borrow(item);  // the sequence lends it
    auto v = convert(item, what, depth + 1);
    if (!v) return std::nullopt;
    items.push_back(std::move(*v));
  }
  return json::JsonValue(std::move(items));
}

}  // namespace

std::optional<json::JsonValue> to_json_value(PyObject* o, const char* what) { return convert(o, what, 0); }

}  // namespace quillmar::py
