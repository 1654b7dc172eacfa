/*
 * Keeps the references a module object holds to the classes it made, so the cyclic collector can
 * follow them and the module can let them go. state_of finds the state, traverse_module reports
 * each held class to the collector, and clear_module drops each one. free_module runs the same
 * clearing when the module object is freed.
 */
#include "python/module_state.h"

namespace quillmar::py {

// Unlike traverse_module and clear_module, this does not check for a missing state, so it holds
// only for a module built from this definition.
ModuleState& state_of(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

int traverse_module(PyObject* module, visitproc visit, void* arg) {
  auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
  // A module with no state has nothing to report. The collector then sees no edge from this module
  // to any class.
  if (state != nullptr) {
    Py_VISIT(state->record_type);
    Py_VISIT(state->commit_type);
    Py_VISIT(state->writer_type);
    Py_VISIT(state->report_type);
    Py_VISIT(state->receipt_type);
    Py_VISIT(state->tool_call_type);
    Py_VISIT(state->tool_call_step_type);
    Py_VISIT(state->record_rejected);
    Py_VISIT(state->batch_type);
    Py_VISIT(state->pending_commit_type);
    Py_VISIT(state->async_writer_type);
    Py_VISIT(state->settle);
    Py_VISIT(state->log_locked_error);
    Py_VISIT(state->writer_poisoned_error);
    Py_VISIT(state->log_corrupt_error);
    Py_VISIT(state->log_rules_mismatch_error);
    Py_VISIT(state->log_full_error);
  }
  return 0;
}

// Py_CLEAR sets each field to nullptr before releasing the reference. A second clear, such as
// free_module after an earlier clear_module, therefore finds nothing left to release.
int clear_module(PyObject* module) {
  auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
  if (state != nullptr) {
    Py_CLEAR(state->record_type);
    Py_CLEAR(state->commit_type);
    Py_CLEAR(state->writer_type);
    Py_CLEAR(state->report_type);
    Py_CLEAR(state->receipt_type);
    Py_CLEAR(state->tool_call_type);
    Py_CLEAR(state->tool_call_step_type);
    Py_CLEAR(state->record_rejected);
    Py_CLEAR(state->batch_type);
    Py_CLEAR(state->pending_commit_type);
    Py_CLEAR(state->async_writer_type);
    Py_CLEAR(state->settle);
    Py_CLEAR(state->log_locked_error);
    Py_CLEAR(state->writer_poisoned_error);
    Py_CLEAR(state->log_corrupt_error);
    Py_CLEAR(state->log_rules_mismatch_error);
    Py_CLEAR(state->log_full_error);
  }
  return 0;
}

// m_free is handed the module as a void*, so it is cast back before clearing.
void free_module(void* module) { (void)clear_module(static_cast<PyObject*>(module)); }

}  // namespace quillmar::py
