// quillmar.Report: a read-only Python view of the report validation gives.
#pragma once

#include "core/receipt/report.h"
#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_report_class(PyObject* module);

// A new Report object of `module`'s class, owning `report`.
Ref new_report(PyObject* module, receipt::Report report);

}  // namespace quillmar::py
