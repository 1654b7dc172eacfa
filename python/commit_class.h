// quillmar.Commit: the outcome of one Writer operation, a read-only value.
#pragma once

#include <optional>
#include <string>

#include "core/log/log_writer.h"
#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_commit_class(PyObject* module);

// The record id `o` names when it is a Commit, as 64 lowercase hex characters; nothing, and no
// exception, for any other object. Wherever a record id is taken, a Commit is taken for its id.
std::optional<std::string> commit_id(PyObject* o);

// A new Commit object of `module`'s class, owning a copy of `outcome`.
Ref new_commit(PyObject* module, const log::CommitOutcome& outcome);

}  // namespace quillmar::py
