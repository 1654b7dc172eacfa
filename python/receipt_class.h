// quillmar.Receipt: a parsed receipt as Python sees it, with the lineage queries over its records.
#pragma once

#include "core/receipt/receipt.h"
#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_receipt_class(PyObject* module);

// A new Receipt object of `module`'s class, owning `receipt`.
Ref new_receipt(PyObject* module, receipt::Receipt receipt);

}  // namespace quillmar::py
