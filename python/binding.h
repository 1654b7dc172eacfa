// The binding layer: owned references, argument parsing, conversions both ways, the mapping of
// core errors to exceptions, and read-only classes, all over the CPython limited API 3.11.
//
// Convention: a function returning a null `Ref`, an empty optional, `false` or -1 has set a Python
// exception; the caller returns its own failure value at once.
#pragma once

#ifndef Py_LIMITED_API
#error "the module is built against the limited API: define Py_LIMITED_API=0x030B0000"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/crypto/digest.h"
#include "core/model/enums.h"

namespace quillmar::py {

// One owned (strong) reference, released when the Ref goes.
class Ref {
 public:
  Ref() = default;
  // Takes over a new reference; a null pointer gives an empty Ref (the call that failed set the error).
  static Ref steal(PyObject* o) { return Ref(o); }
  // Adds a reference to a borrowed pointer.
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& other) : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  // Hands the reference to the caller (a return value, or an API call that steals).
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : p_(o) {}
  PyObject* p_ = nullptr;
};

// ---- Errors -------------------------------------------------------------------------------------

// The four exceptions the module raises for errors of its own.
enum class ErrorKind : uint8_t {
  Value,     // invalid input detected by the system
  Runtime,   // failures of the log itself and of serialisation
  Type,      // a wrong Python type, a missing or unexpected argument, a class without a constructor
  Overflow,  // an integer outside its range; a length that does not fit a Python int
};

// Sets the exception for `kind` with `message` (UTF-8) and returns nullptr, for `return raise(...)`.
std::nullptr_t raise(ErrorKind kind, std::string_view message);

// Runs `body` (which returns PyObject* or int), turning a C++ exception into a Python one so
// that none crosses into the interpreter: std::bad_alloc becomes MemoryError, anything else
// RuntimeError. The core itself reports errors as values; this guards the glue.
template <class F>
auto guard(F&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise(ErrorKind::Runtime, e.what());
  } catch (...) {
    raise(ErrorKind::Runtime, "unexpected internal error");
  }
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return R(-1);
  }
}

// ---- Arguments ----------------------------------------------------------------------------------

// The parameters of one function, turned once into what the argument parser takes: build one per
// function as a static local and parse every call with it. Parameters [0, required) are required;
// those from `positional` on are keyword-only. Keyword-only parameters are always optional.
class ArgSpec {
 public:
  ArgSpec(const char* function, std::initializer_list<const char*> names, size_t required,
          size_t positional = SIZE_MAX);

  // Parses `args` and `kwargs` into `out`, one borrowed object per parameter in order; an optional
  // parameter that was not given is nullptr. Missing, unexpected and repeated arguments raise
  // TypeError. The values are not converted: use the `to_*` functions below.
  bool parse(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const;

 private:
  std::string format_;           // "O|O$O:name"
  std::vector<char*> keywords_;  // the names, then a null pointer
  size_t count_;
  bool valid_;  // a parameter list the parser can take (at most 32, required ones positional)
};

// True for an optional argument that was not given or given as None, for parameters whose default
// is None. A flag (default False) is absent only when not given: None goes to `to_bool`, which
// refuses it.
inline bool absent(PyObject* o) { return o == nullptr || o == Py_None; }

// ---- Python to C++ ------------------------------------------------------------------------------
// `what` names the argument in messages. A wrong type raises TypeError; an integer outside the
// target's range raises OverflowError. A bool is refused where an integer is expected.

// Exactly True or False: no truthiness, no ints.
std::optional<bool> to_bool(PyObject* o, const char* what);
// A str, as UTF-8 bytes that stay valid while `o` lives. Embedded NULs are kept.
std::optional<std::string_view> to_str(PyObject* o, const char* what);
// A file-system path: a str, bytes or any os.PathLike (pathlib.Path), as `os.fsencode` gives it.
std::optional<std::string> to_path(PyObject* o, const char* what);
// A bytes object (not bytearray or memoryview); the view stays valid while `o` lives.
std::optional<std::span<const uint8_t>> to_bytes(PyObject* o, const char* what);
std::optional<uint64_t> to_u64(PyObject* o, const char* what);
std::optional<uint32_t> to_u32(PyObject* o, const char* what);
std::optional<uint8_t> to_u8(PyObject* o, const char* what);
std::optional<int64_t> to_i64(PyObject* o, const char* what);
// A sequence of str (list, tuple, ...). A bare str is refused: it is a sequence of characters,
// never what a caller means here.
std::optional<std::vector<std::string>> to_str_list(PyObject* o, const char* what);

// ---- C++ to Python ------------------------------------------------------------------------------

// Strict UTF-8: invalid bytes raise UnicodeDecodeError. For text the core has validated.
Ref str(std::string_view utf8);
// Invalid UTF-8 sequences become U+FFFD instead of failing.
Ref str_lossy(std::string_view bytes);
// 64 lowercase hex characters.
Ref hex(const Digest32& digest);
// The enumeration value's name, as the core spells it.
template <class E>
Ref enum_name(E value) {
  return str(model::name(value));
}
Ref uint(uint64_t n);
Ref integer(int64_t n);
Ref boolean(bool b);
// A dict from (key, value) pairs; fails if any value is empty (its error stays set).
Ref dict(std::initializer_list<std::pair<const char*, Ref>> items);
// A list holding `items` in order; fails if any item is empty.
Ref list(std::vector<Ref> items);

// ---- Message text -------------------------------------------------------------------------------


// ---- Classes ------------------------------------------------------------------------------------

// The instance layout of a class showing one C++ value.
template <class T>
struct Instance {
  PyObject_HEAD
  T value;
};

template <class T>
T& value_of(PyObject* self) {
  return reinterpret_cast<Instance<T>*>(self)->value;
}

// tp_dealloc for Instance<T>: destroys the value, frees the object, drops the heap type's reference.
template <class T>
void destroy_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  value_of<T>(self).~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// A class whose value holds Python objects takes part in garbage collection: its PyType_Spec sets
// Py_TPFLAGS_HAVE_GC and uses these three slots, and T provides
// `int traverse(visitproc, void*)` (visiting every object it holds) and `void clear()`.
template <class T>
int traverse_instance(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));  // an instance of a heap type keeps its type alive
  return value_of<T>(self).traverse(visit, arg);
}

template <class T>
int clear_instance(PyObject* self) {
  value_of<T>(self).clear();
  return 0;
}

template <class T>
void destroy_gc_instance(PyObject* self) {
  PyObject_GC_UnTrack(self);
  destroy_instance<T>(self);
}

// A new instance of `type` (a class built by `make_class` for T) holding `value`. A class with
// Py_TPFLAGS_HAVE_GC is tracked by the collector from here on.
template <class T>
Ref make_instance(PyTypeObject* type, T value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return {};
  new (&value_of<T>(self)) T(std::move(value));
  return Ref::steal(self);
}

// Calls `f(key, value)` (borrowed references) for each item of the dict `dict`, over a snapshot of
// its items: converting a key or a value may run Python code (an __iter__, a __len__, a __float__),
// which may change the dict under a walk of the dict itself. Stops at the first `f` that returns
// false (with an exception set) and returns false.
template <class F>
bool for_each_item(PyObject* dict, F&& f) {
  Ref items = Ref::steal(PyDict_Items(dict));
  if (!items) return false;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* item = PyList_GetItem(items.get(), k);  // the list holds the tuple, the tuple its parts
    if (!f(PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1))) return false;
  }
  return true;
}

// The interpreter lock given up for the life of the object, so that other Python threads run while
// this one works on memory Python does not see or waits for the disk; taken back at the end of the
// scope, also when an exception leaves it. Nothing Python may be touched meanwhile.
class WithoutInterpreterLock {
 public:
  WithoutInterpreterLock() : saved_(PyEval_SaveThread()) {}
  WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
  WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;
  ~WithoutInterpreterLock() { PyEval_RestoreThread(saved_); }

 private:
  PyThreadState* saved_;
};

// Creates a class of `module` from `spec` (add it with PyModule_AddType). `spec->name` must be the
// dotted "module.Class" and outlive the class (a literal). The class is immutable, cannot be
// subclassed (spec flags must not include Py_TPFLAGS_BASETYPE), and refuses construction with
// TypeError "cannot create 'module.Class' instances" unless `spec` brings its own Py_tp_new.
// Its attributes are whatever getters (Py_tp_getset) its PyType_Spec gives: with no setters,
// assigning raises AttributeError. Returns a new reference to the class.
Ref make_class(PyObject* module, const PyType_Spec& spec);

}  // namespace quillmar::py
