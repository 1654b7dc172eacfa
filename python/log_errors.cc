#include "python/log_errors.h"

#include <optional>

#include "python/module_state.h"

namespace quillmar::py {

namespace {

struct ErrorClass {
  const char* name;  // dotted, as the exception shows it
  const char* attribute;
  const char* doc;
  PyObject* ModuleState::*slot;
};

// The same texts stand in quillmar/__init__.pyi, which the tests compare with the module.
const ErrorClass kClasses[] = {
    {"quillmar.LogLockedError", "LogLockedError",
     "The log directory is locked by another writer, in this process or another.",
     &ModuleState::log_locked_error},
    {"quillmar.WriterPoisonedError", "WriterPoisonedError",
     "A commit of this writer entered its durable phase and did not finish: the\n"
     "writer refuses every further commit. Close it and open the log again, which\n"
     "repairs it.",
     &ModuleState::writer_poisoned_error},
    {"quillmar.LogCorruptError", "LogCorruptError",
     "The log's records contradict themselves: a frame that is not a record, a\n"
     "length prefix damaged before the end of the file, or records that do not\n"
     "replay under the rules given. The log is left as it is.",
     &ModuleState::log_corrupt_error},
    {"quillmar.LogFullError", "LogFullError",
     "The log has reached its size limit (`max_log_bytes`) or used up its logical\n"
     "times: it accepts no further commits.",
     &ModuleState::log_full_error},
};

PyObject* ModuleState::*slot_for(const Error& error) {
  if (const std::optional<log::LogErrorKind> kind = error.log_kind()) {
    switch (*kind) {
      case log::LogErrorKind::Locked:
        return &ModuleState::log_locked_error;
      case log::LogErrorKind::Poisoned:
        return &ModuleState::writer_poisoned_error;
      case log::LogErrorKind::LogTooLarge:
      case log::LogErrorKind::TimeExhausted:
        return &ModuleState::log_full_error;
      default:
        break;
    }
  }
  // A failure of the log or of a layer under it (a stored record that does not decode, records
  // that do not replay): the code says whether the stored log contradicts itself.
  if (log::is_corruption(error)) return &ModuleState::log_corrupt_error;
  return nullptr;
}

}  // namespace

int add_log_error_classes(PyObject* module) {
  ModuleState& state = state_of(module);
  for (const ErrorClass& c : kClasses) {
    Ref cls = Ref::steal(PyErr_NewExceptionWithDoc(c.name, c.doc, PyExc_RuntimeError, nullptr));
    if (!cls) return -1;
    if (PyModule_AddObjectRef(module, c.attribute, cls.get()) < 0) return -1;
    PyObject* previous = state.*c.slot;
    state.*c.slot = cls.release();
    Py_XDECREF(previous);
  }
  return 0;
}

std::nullptr_t raise_log_error(PyTypeObject* type, const Error& error, std::string_view message) {
  PyObject* ModuleState::*slot = slot_for(error);
  PyObject* module = slot ? PyType_GetModule(type) : nullptr;
  PyObject* cls = module ? state_of(module).*slot : nullptr;
  if (cls == nullptr) {
    PyErr_Clear();  // no module to ask: the cause is lost, the text and the base class are not
    return raise(ErrorKind::Runtime, message);
  }
  Ref text = str_lossy(message);
  if (text) PyErr_SetObject(cls, text.get());
  return nullptr;
}

}  // namespace quillmar::py
