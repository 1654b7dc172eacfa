// Verifier rules as a person reads them: roles, pinned keys in hex, schemas by name, thresholds and
// the switches, one labelled line or block each.
#pragma once

#include <string>

#include "core/verify/rules.h"

namespace quillmar::cli {

// Every line ends with "\n"; actor ids are escaped and bounded (they are the rules' author's text).
std::string rules_text(const verify::VerifierRules& rules);

}  // namespace quillmar::cli
