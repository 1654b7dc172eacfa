// Writer.run and Writer.tool: the gate around an agent's tools. Both are written in Python
// (quillmar/_gate.py, which keeps the current request in a context variable and wraps sync and
// async functions); these methods hand their arguments over unchanged, so the gate is reached as
// a method of the Writer.
#include "python/writer_gate.h"

namespace quillmar::py {
namespace {

PyObject* call_gate(const char* name, PyObject* self, PyObject* args, PyObject* kwargs) {
  Ref gate = Ref::steal(PyImport_ImportModule("quillmar._gate"));
  if (!gate) return nullptr;
  Ref function = Ref::steal(PyObject_GetAttrString(gate.get(), name));
  if (!function) return nullptr;
  const Py_ssize_t n = args == nullptr ? 0 : PyTuple_Size(args);
  if (n < 0) return nullptr;
  Ref full = Ref::steal(PyTuple_New(n + 1));
  if (!full) return nullptr;
  PyTuple_SetItem(full.get(), 0, Py_NewRef(self));
  for (Py_ssize_t k = 0; k < n; ++k) PyTuple_SetItem(full.get(), k + 1, Py_NewRef(PyTuple_GetItem(args, k)));
  return PyObject_Call(function.get(), full.get(), kwargs);
}

}  // namespace

PyObject* writer_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return call_gate("run", self, args, kwargs); });
}

PyObject* writer_tool(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return call_gate("tool", self, args, kwargs); });
}

}  // namespace quillmar::py
