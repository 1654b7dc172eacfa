// quillmar.Report: a read-only Python view of the report validation gives.
#pragma once

#include <string>
#include <vector>

#include "core/receipt/report.h"
#include "python/binding.h"

namespace quillmar::py {

// What a Report object shows: the core report, and the caller's requirements it does not meet (one
// text each, in the order the core gives them).
struct CheckedReport {
  receipt::Report report;
  std::vector<std::string> unmet;
};

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_report_class(PyObject* module);

// A new Report object of `module`'s class, owning `report`.
Ref new_report(PyObject* module, CheckedReport report);

}  // namespace quillmar::py
