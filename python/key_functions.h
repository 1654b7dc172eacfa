// quillmar.generate_key and quillmar.verifier_key: the keys `quillmar key` makes, from Python.
#pragma once

#include "python/binding.h"

namespace quillmar::py {

// Adds the functions to the module; -1 with an exception set on failure.
int add_key_functions(PyObject* module);

}  // namespace quillmar::py
