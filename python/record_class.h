// quillmar.Record: a read-only Python view of one record.
#pragma once

#include "core/model/record.h"
#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_record_class(PyObject* module);

// A new Record object of `module`'s class, owning `record`. Python code gets Records only from the
// module's own calls.
Ref new_record(PyObject* module, model::Record record);

}  // namespace quillmar::py
