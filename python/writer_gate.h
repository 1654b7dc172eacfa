// Writer.run and Writer.tool (writer_gate.cc), for the Writer's method table.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

PyObject* writer_run(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_tool(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace quillmar::py
