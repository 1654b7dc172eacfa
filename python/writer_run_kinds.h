// The Writer's methods that record an agent run (writer_run_kinds.cc) and its tool-call context
// manager (tool_call_class.cc), for the Writer's method table.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

PyObject* writer_capability(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_approval(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_action(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_result(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_response(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_plan(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_usage(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_refusal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_summary(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* writer_tool_call(PyObject* self, PyObject* args, PyObject* kwargs);

// The classes tool_call needs: quillmar.ToolCall, the awaitable its async protocol returns, and
// the exception quillmar.RecordRejected. 0 on success, -1 with an exception set.
int add_tool_call_classes(PyObject* module);
// An awaitable already complete with `value` (of the class add_tool_call_classes made); nullptr
// with an exception set when `value` is empty or the awaitable cannot be made.
PyObject* completed_awaitable(PyObject* module, Ref value);

}  // namespace quillmar::py
