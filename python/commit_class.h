// quillmar.Commit: the outcome of one Writer operation, a read-only value.
#pragma once

#include "core/log/log_writer.h"
#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_commit_class(PyObject* module);

// A new Commit object of `module`'s class, owning a copy of `outcome`.
Ref new_commit(PyObject* module, const log::CommitOutcome& outcome);

}  // namespace quillmar::py
