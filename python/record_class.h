// quillmar.Record: a read-only Python view of one record.
#pragma once

#include "core/model/record.h"
#include "python/binding.h"

namespace quillmar::py {

// Creates the class, keeps it in the module's state and adds it to `module`. 0 on success, -1 with
// an exception set.
int add_record_class(PyObject* module);

// Whether the view may say that a record's signature is valid: only when a verifier checked it,
// which it did for a signed record it accepted. A rejected record may carry a signature that no
// check reached (a record is rejected at its first failing check), and a receipt that was read,
// not validated, has had nothing checked.
enum class SignatureCheck : uint8_t { NotVerified, Verified };

// A new Record object of `module`'s class, owning `record`. Python code gets Records only from the
// module's own calls.
Ref new_record(PyObject* module, model::Record record, SignatureCheck check = SignatureCheck::NotVerified);

}  // namespace quillmar::py
