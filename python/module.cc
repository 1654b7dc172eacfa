// The module `quillmar`: one execution step that fills a fresh module object. No per-module
// state: the classes live as the module's attributes.
#include "python/binding.h"
#include "python/record_class.h"

#ifndef QUILLMAR_VERSION
#error "QUILLMAR_VERSION comes from the core target's compile definitions"
#endif

namespace {

int exec_module(PyObject* module) {
  return quillmar::py::guard([&]() -> int {
    if (PyModule_AddStringConstant(module, "__version__", QUILLMAR_VERSION) < 0) return -1;
    if (quillmar::py::add_record_class(module) < 0) return -1;
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "quillmar",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_quillmar() { return PyModuleDef_Init(&module_def); }
