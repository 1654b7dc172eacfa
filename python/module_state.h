// What a module object of `quillmar` holds: the classes it made. Every import makes a module object
// with a state of its own, which the collector visits and clears with the module, so no class
// outlives the module that made it and no module sees another's.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

struct ModuleState {
  PyObject* record_type;  // quillmar.Record
  PyObject* commit_type;  // quillmar.Commit
  PyObject* writer_type;  // quillmar.Writer
  PyObject* report_type;   // quillmar.Report
  PyObject* receipt_type;  // quillmar.Receipt
  PyObject* tool_call_type;       // quillmar.ToolCall
  PyObject* tool_call_step_type;  // the awaitable of ToolCall's async protocol
  PyObject* record_rejected;      // the exception quillmar.RecordRejected
  PyObject* batch_type;           // quillmar.Batch
  PyObject* pending_commit_type;  // a commit judged and waiting for the disk (writer_async.cc)
  PyObject* async_writer_type;    // quillmar.AsyncWriter, the view Writer.aio returns
  PyObject* settle;               // the coroutine function that awaits a pending commit
  // The RuntimeError subclasses of log failures, by cause (log_errors.h).
  PyObject* log_locked_error;
  PyObject* writer_poisoned_error;
  PyObject* log_corrupt_error;
  PyObject* log_full_error;
  PyObject* log_rules_mismatch_error;  // a LogCorruptError (and ValueError): intact records, other rules
};

// The state of `module` (a module object built from a definition with these functions).
ModuleState& state_of(PyObject* module);

// m_traverse, m_clear and m_free of a module definition with a ModuleState.
int traverse_module(PyObject* module, visitproc visit, void* arg);
int clear_module(PyObject* module);
void free_module(void* module);

}  // namespace quillmar::py
