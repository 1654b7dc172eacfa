// The module functions over receipt bytes: `read` parses for inspection, `validate` decides.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

// Adds `read` and `validate` to `module`. 0 on success, -1 with an exception set.
int add_receipt_functions(PyObject* module);

}  // namespace quillmar::py
