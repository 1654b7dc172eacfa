// Why the verifier rejects a record. The enumeration lives with the error vocabulary, which carries
// the reason of a failed replay; the model names it as its own.
#pragma once

#include "core/base/reason_code.h"
#include "core/model/enums.h"

namespace quillmar::model {

using quillmar::ReasonCode;
using quillmar::kReasonCodeNames;

}  // namespace quillmar::model
