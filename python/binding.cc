/*
 * Converts between Python objects and C++ values: argument readers check type and range and raise
 * errors naming the argument, ArgSpec turns a parameter list into a PyArg_ParseTupleAndKeywords
 * format, builders wrap C++ values as new Python objects, and make_class creates the module's
 * classes. Readers fail as an empty optional with a Python exception set.
 */
#include "python/binding.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace quillmar::py {

namespace {

PyObject* exception_type(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Value: return PyExc_ValueError;
    case ErrorKind::Runtime: return PyExc_RuntimeError;
    case ErrorKind::Type: return PyExc_TypeError;
    case ErrorKind::Overflow: return PyExc_OverflowError;
  }
  return PyExc_RuntimeError;
}

// Raises TypeError "<what> must be <expected>, not <type name>".
void wrong_type(PyObject* o, const char* what, const char* expected) {
  // PyType_GetName gives a new reference; if it fails, its own exception stays set in place of the
  // TypeError.
  Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  if (type_name) PyErr_Format(PyExc_TypeError, "%s must be %s, not %U", what, expected, type_name.get());
}

// Python's int excluding bool: a flag given where a number belongs is a caller's mistake.
bool is_int(PyObject* o) { return PyLong_Check(o) && !PyBool_Check(o); }

// Raises OverflowError "<what> must be between <low> and <high>".
void out_of_range(const char* what, std::string_view low, std::string_view high) {
  // For example, to_u8 given 300 with what "level" raises OverflowError "level must be between 0
  // and 255".
  std::string text(what);
  text += " must be between ";
  text += low;
  text += " and ";
  text += high;
  raise(ErrorKind::Overflow, text);
}

// UINT64_MAX has 20 decimal digits, so the 24-byte buffer always fits and the error code of
// to_chars need not be checked.
std::string decimal(uint64_t n) {
  std::array<char, 24> buf;
  auto end = std::to_chars(buf.data(), buf.data() + buf.size(), n).ptr;
  return std::string(buf.data(), end);
}

// Unsigned integers up to `max`, which is the only range check: the int is first read as 64 bits,
// whose own overflow (negative or too large) is reported with the same message.
std::optional<uint64_t> to_unsigned(PyObject* o, const char* what, uint64_t max) {
  if (!is_int(o)) {
    wrong_type(o, what, "an int");
    return std::nullopt;
  }
  // An all-ones return is both the error signal and the valid value UINT64_MAX, so PyErr_Occurred
  // decides which; negative ints also fail here with OverflowError.
  unsigned long long n = PyLong_AsUnsignedLongLong(o);
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
    PyErr_Clear();
    out_of_range(what, "0", decimal(max));
    return std::nullopt;
  }
  // The narrower bound of to_u32 and to_u8: 4294967296 passes the 64-bit read but fails here for
  // to_u32, with the same message.
  if (n > max) {
    out_of_range(what, "0", decimal(max));
    return std::nullopt;
  }
  return static_cast<uint64_t>(n);
}

}  // namespace

// The message is decoded with replacement so bytes that are not UTF-8 still make a str; returning
// nullptr lets callers write return raise(...).
std::nullptr_t raise(ErrorKind kind, std::string_view message) {
  Ref text = str_lossy(message);
  if (text) PyErr_SetObject(exception_type(kind), text.get());
  return nullptr;
}

namespace {
constexpr size_t kMaxParams = 32;
}  // namespace

// One O per name, with '|' before the first optional and '$' before the first keyword-only one:
// names a, b, c, d, required 2, positional 3 give "OO|O$O:" plus the function name. A spec too
// long or with '$' before '|' is only marked invalid here; parse then raises.
ArgSpec::ArgSpec(const char* function, std::initializer_list<const char*> names, size_t required, size_t positional)
    : count_(names.size()),
      valid_(names.size() <= kMaxParams && required <= names.size() &&
             (positional >= names.size() || required <= positional)) {
  size_t i = 0;
  for (const char* name : names) {
    if (i == required) format_ += '|';
    if (i == positional) format_ += '$';
    format_ += 'O';
    keywords_.push_back(const_cast<char*>(name));
    ++i;
  }
  format_ += ':';
  format_ += function;
  keywords_.push_back(nullptr);
}

bool ArgSpec::parse(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const {
  if (!valid_ || out.size() != count_) {
    raise(ErrorKind::Runtime, "internal error: bad parameter list");
    return false;
  }
  // PyArg_ParseTupleAndKeywords is variadic, so the outputs are passed as a fixed number of
  // pointers; those past the format's "O"s are never read.
  std::array<PyObject*, kMaxParams> slot{};
  std::array<PyObject**, kMaxParams> dest{};
  for (size_t k = 0; k < kMaxParams; ++k) dest[k] = &slot[k];
  // A null args is replaced by an empty tuple, since the parser needs a tuple even when only
  // keywords are given.
  Ref empty_args;
  if (args == nullptr) {
    empty_args = Ref::steal(PyTuple_New(0));
    if (!empty_args) return false;
    args = empty_args.get();
  }
  const int ok = PyArg_ParseTupleAndKeywords(
      args, kwargs, format_.c_str(), const_cast<char**>(keywords_.data()), dest[0], dest[1], dest[2], dest[3], dest[4],
      dest[5], dest[6], dest[7], dest[8], dest[9], dest[10], dest[11], dest[12], dest[13], dest[14], dest[15], dest[16],
      dest[17], dest[18], dest[19], dest[20], dest[21], dest[22], dest[23], dest[24], dest[25], dest[26], dest[27],
      dest[28], dest[29], dest[30], dest[31]);
  if (!ok) return false;
  // The outputs are borrowed references; an optional parameter not given stays nullptr, because
  // the slots start zeroed.
  for (size_t k = 0; k < count_; ++k) out[k] = slot[k];
  return true;
}

// Only the two bool singletons pass; 1, 0 and None are TypeErrors.
std::optional<bool> to_bool(PyObject* o, const char* what) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  wrong_type(o, what, "a bool");
  return std::nullopt;
}

// The view points into the UTF-8 buffer that CPython caches on the str, so it is valid only while
// o lives.
std::optional<std::string_view> to_str(PyObject* o, const char* what) {
  if (!PyUnicode_Check(o)) {
    wrong_type(o, what, "a str");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
  if (utf8 == nullptr) return std::nullopt;  // lone surrogates: UnicodeEncodeError
  return std::string_view(utf8, static_cast<size_t>(size));
}

std::optional<std::string> to_path(PyObject* o, const char* what) {
  // PyOS_FSPath accepts str, bytes and os.PathLike, calling __fspath__ on the last; its TypeError
  // is replaced below, any other error is kept.
  Ref path = Ref::steal(PyOS_FSPath(o));
  if (!path) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return std::nullopt;
    PyErr_Clear();  // our words, which name the argument
    wrong_type(o, what, "a str, bytes or os.PathLike");
    return std::nullopt;
  }
  // A str is encoded with the filesystem encoding; a bytes result is used as it is, and either is
  // copied out.
  Ref encoded = PyUnicode_Check(path.get()) ? Ref::steal(PyUnicode_EncodeFSDefault(path.get())) : std::move(path);
  if (!encoded) return std::nullopt;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) < 0) return std::nullopt;
  return std::string(data, static_cast<size_t>(size));
}

// PyBytes_Check admits bytes and its subclasses but not bytearray or memoryview; the span borrows
// the object's buffer and is valid only while o lives.
std::optional<std::span<const uint8_t>> to_bytes(PyObject* o, const char* what) {
  if (!PyBytes_Check(o)) {
    wrong_type(o, what, "bytes");
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(o, &data, &size) < 0) return std::nullopt;
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

std::optional<uint64_t> to_u64(PyObject* o, const char* what) { return to_unsigned(o, what, UINT64_MAX); }

std::optional<uint32_t> to_u32(PyObject* o, const char* what) {
  auto n = to_unsigned(o, what, UINT32_MAX);
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

std::optional<uint8_t> to_u8(PyObject* o, const char* what) {
  auto n = to_unsigned(o, what, UINT8_MAX);
  if (!n) return std::nullopt;
  return static_cast<uint8_t>(*n);
}

std::optional<int64_t> to_i64(PyObject* o, const char* what) {
  if (!is_int(o)) {
    wrong_type(o, what, "an int");
    return std::nullopt;
  }
  long long n = PyLong_AsLongLong(o);
  if (n == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
    PyErr_Clear();
    out_of_range(what, "-9223372036854775808", "9223372036854775807");
    return std::nullopt;
  }
  return static_cast<int64_t>(n);
}

std::optional<std::vector<std::string>> to_str_list(PyObject* o, const char* what) {
  // str and bytes are sequences too but are refused, so "ab" is not taken as ["a", "b"].
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) {
    wrong_type(o, what, "a sequence of str");
    return std::nullopt;
  }
  Py_ssize_t size = PySequence_Size(o);
  if (size < 0) return std::nullopt;
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    Ref item = Ref::steal(PySequence_GetItem(o, k));
    if (!item) return std::nullopt;
    // Each item is checked on its own, naming its index: ["a", 3] raises "... must be a sequence
    // of str, but item 1 is int".
    if (!PyUnicode_Check(item.get())) {
      Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(item.get())));
      if (type_name) {
        PyErr_Format(PyExc_TypeError, "%s must be a sequence of str, but item %zd is %U", what, k,
                     type_name.get());
      }
      return std::nullopt;
    }
    auto text = to_str(item.get(), what);
    if (!text) return std::nullopt;
    items.emplace_back(*text);
  }
  return items;
}

Ref str(std::string_view utf8) {
  return Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Ref str_lossy(std::string_view bytes) {
  return Ref::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

Ref hex(const Digest32& digest) { return str(crypto::to_lower_hex(digest)); }

Ref uint(uint64_t n) { return Ref::steal(PyLong_FromUnsignedLongLong(n)); }

Ref integer(int64_t n) { return Ref::steal(PyLong_FromLongLong(n)); }

Ref boolean(bool b) { return Ref::steal(PyBool_FromLong(b ? 1 : 0)); }

// All values are checked first, so one whose construction failed fails the dict;
// PyDict_SetItemString adds its own reference.
Ref dict(std::initializer_list<std::pair<const char*, Ref>> items) {
  for (const auto& item : items) {
    if (!item.second) return {};
  }
  Ref d = Ref::steal(PyDict_New());
  if (!d) return {};
  for (const auto& [key, value] : items) {
    if (PyDict_SetItemString(d.get(), key, value.get()) < 0) return {};
  }
  return d;
}

Ref list(std::vector<Ref> items) {
  // All items are checked before any is moved into the list, so a null item leaves every Ref
  // owning its own.
  for (const auto& item : items) {
    if (!item) return {};
  }
  Ref l = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!l) return {};
  for (size_t k = 0; k < items.size(); ++k) {
    // PyList_SetItem steals the item's reference, even when it fails.
    if (PyList_SetItem(l.get(), static_cast<Py_ssize_t>(k), items[k].release()) < 0) return {};
  }
  return l;
}

Ref make_class(PyObject* module, const PyType_Spec& spec) {
  bool has_new = false;
  for (const PyType_Slot* s = spec.slots; s->slot != 0; ++s) has_new = has_new || s->slot == Py_tp_new;

  PyType_Spec full = spec;
  // Classes are final and immutable whatever their PyType_Spec asked for. A class without a
  // constructor of its own cannot be called: the interpreter then raises TypeError "cannot create
  // 'quillmar.Name' instances" itself, and the class has no `__new__` to reach around that.
  full.flags = (spec.flags | Py_TPFLAGS_IMMUTABLETYPE) & ~static_cast<unsigned int>(Py_TPFLAGS_BASETYPE);
  if (!has_new) full.flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  // Binding the class to the module lets its methods reach the module state through
  // PyType_GetModule.
  return Ref::steal(PyType_FromModuleAndSpec(module, &full, nullptr));
}

}  // namespace quillmar::py
