// Recovery at open: a log always ends with a complete subject and Verdict pair before anything
// else is written. A subject whose Verdict never reached the file is judged again (judging is
// deterministic, so this is the Verdict the interrupted commit would have written) and completed.
#pragma once

#include "core/log/log_error.h"
#include "core/log/log_store.h"
#include "core/verify/rules.h"

namespace quillmar::log {

// Verifies the loaded records by replay, completes a trailing subject with its Verdict, removes a
// leftover commit intent, and verifies again when a Verdict was added. On success every record of
// the store replays under `rules`.
[[nodiscard]] LogStatus recover(LogStore& store, const verify::VerifierRules& rules);

}  // namespace quillmar::log
