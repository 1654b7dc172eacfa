// quillmar.default_rules: starter rules as JSON text.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

// Adds the function to the module; -1 with an exception set on failure.
int add_default_rules_function(PyObject* module);

}  // namespace quillmar::py
