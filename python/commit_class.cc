/*
 * Defines the read-only Python class for a commit outcome: each instance holds a copy of a
 * log::CommitOutcome inline, and its getters and repr read that copy. add_commit_class must run
 * first: it builds the class and stores it in the module state. new_commit looks the class up
 * there to make instances, and commit_id compares an object's type with it to recognise a Commit.
 * The spec sets only Py_TPFLAGS_DEFAULT, so instances are not tracked by the garbage collector and
 * dealloc is the plain destroy_instance.
 */
#include "python/commit_class.h"

#include <string>

#include "core/base/excerpt.h"
#include "python/module_state.h"

namespace quillmar::py {

namespace {

using log::CommitOutcome;

// Valid only for objects of this module's Commit class; it reads the value in place, without
// copying it.
const CommitOutcome& outcome(PyObject* self) { return value_of<CommitOutcome>(self); }

// Any result other than Accept counts as rejected, so `accepted` and `result` always agree.
bool accepted(const CommitOutcome& o) { return o.result == model::VerdictResult::Accept; }

PyObject* get_id(PyObject* self, void*) {
  // guard turns a C++ exception thrown while building the hex text, such as bad_alloc, into a
  // Python exception.
  return guard([&] { return hex(outcome(self).id).release(); });
}

PyObject* get_accepted(PyObject* self, void*) { return boolean(accepted(outcome(self))).release(); }

PyObject* get_result(PyObject* self, void*) { return str(accepted(outcome(self)) ? "accept" : "reject").release(); }

PyObject* get_reason(PyObject* self, void*) {
  const auto& reason = outcome(self).reason;
  // With no reason code the getter returns None, not an empty string.
  if (!reason) Py_RETURN_NONE;
  return enum_name(*reason).release();
}

PyObject* commit_repr(PyObject* self) {
  return guard([&] {
    const CommitOutcome& o = outcome(self);
    std::string text = "Commit(id=";
    // Keeps only the first 12 of the 64 hex characters, so the repr stays short, e.g.
    // Commit(id=<12 hex>..., accepted=True, reason=None); the id getter gives the full id.
    text += crypto::to_lower_hex(o.id).substr(0, 12);
    text += "..., accepted=";
    text += accepted(o) ? "True" : "False";
    text += ", reason=";
    if (o.reason) {
      text += "Some(";
      text += quote(model::name(*o.reason));
      text += ")";
    } else {
      text += "None";
    }
    text += ")";
    return str(text).release();
  });
}

// There are getters and no setters, so assigning any attribute raises AttributeError.
PyGetSetDef commit_getters[] = {
    {"id", get_id, nullptr, "Content-address id of the committed record, lowercase hex.", nullptr},
    {"accepted", get_accepted, nullptr, "`True` if the record was accepted by replay, `False` if rejected.", nullptr},
    {"result", get_result, nullptr, "`\"accept\"` or `\"reject\"`.", nullptr},
    {"reason", get_reason, nullptr, "Verifier reason code when the record was rejected.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr const char kCommitDoc[] =
    "The outcome of committing one record. The record is durably appended and\n"
    "immediately judged by replay. A *rejected* record is still committed - it\n"
    "is durable evidence that a proposal was refused - so `accepted` is `False`\n"
    "and `reason` carries the verifier's reason code; the writer does not raise.";

PyType_Slot commit_slots[] = {
    {Py_tp_doc, const_cast<char*>(kCommitDoc)},
    {Py_tp_getset, commit_getters},
    {Py_tp_repr, reinterpret_cast<void*>(commit_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<CommitOutcome>)},
    {0, nullptr},
};

// basicsize covers the object header plus the CommitOutcome that make_instance constructs in
// place.
const PyType_Spec commit_spec = {
    .name = "quillmar.Commit",
    .basicsize = static_cast<int>(sizeof(Instance<CommitOutcome>)),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = commit_slots,
};

}  // namespace

int add_commit_class(PyObject* module) {
  Ref type = make_class(module, commit_spec);
  if (!type) return -1;
  // PyModule_AddType takes its own reference, so `type` still owns the one handed to the module
  // state below.
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  ModuleState& state = state_of(module);
  // If this runs again on the same module, the previous class is released only after the new one
  // is stored.
  PyObject* previous = state.commit_type;
  state.commit_type = type.release();
  Py_XDECREF(previous);
  return 0;
}

std::optional<std::string> commit_id(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  // A static type has no module to ask, so it is turned away without touching the error state.
  if ((PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) == 0) return std::nullopt;
  PyObject* module = PyType_GetModule(type);  // borrowed; a class of no module raises TypeError
  if (module == nullptr) {
    // Clears the TypeError so that a non-Commit gives nothing and leaves no exception set.
    PyErr_Clear();
    return std::nullopt;
  }
  // Compares by identity, so only instances of this module's Commit match; another heap type, even
  // one with the same name, does not.
  if (state_of(module).commit_type != reinterpret_cast<PyObject*>(type)) return std::nullopt;
  return crypto::to_lower_hex(outcome(o).id);
}

Ref new_commit(PyObject* module, const CommitOutcome& outcome) {
  PyObject* type = state_of(module).commit_type;
  // Raises RuntimeError before add_commit_class has run instead of using a null type.
  if (type == nullptr) return Ref::steal(raise(ErrorKind::Runtime, "quillmar.Commit is not initialised"));
  // make_instance moves a copy of `outcome` into the new object, so the caller keeps its own.
  return make_instance(reinterpret_cast<PyTypeObject*>(type), outcome);
}

}  // namespace quillmar::py
