// The exceptions of a log's failures. Each stays a RuntimeError with the text the log gives, and
// is one of four subclasses a caller can catch by cause: the log is locked by another writer, the
// writer is poisoned by a commit that did not finish, the log is corrupt (and, a case of it, its
// intact records do not replay under the rules given), the log is full. Other
// log failures (I/O errors, a record file renamed away) and the failures of lower layers that a
// commit or an open passes on (a Verdict that cannot be sealed) are plain RuntimeError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/log/log_error.h"
#include "core/verify/rules.h"
#include "python/binding.h"

namespace quillmar::py {

// Makes the four classes and adds them to `module`; their references go to its state.
int add_log_error_classes(PyObject* module);

// Raises the exception for `error`'s cause, with `message` (which carries the error's text), and
// returns nullptr. `type` is a class of the module, through which its state is found.
std::nullptr_t raise_log_error(PyTypeObject* type, const Error& error, std::string_view message);

// The same for a failed open of the log in `dir` under `rules`; a log that did not replay under
// them although its records are intact raises LogRulesMismatchError, whose text adds where the
// rules part from the log's. Reads and replays the log once more to find that out.
std::nullptr_t raise_open_error(PyTypeObject* type, const Error& error, std::string_view message,
                                const std::filesystem::path& dir, const verify::VerifierRules& rules,
                                uint64_t max_log_bytes);

}  // namespace quillmar::py
