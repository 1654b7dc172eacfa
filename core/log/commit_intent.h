// The commit intent: a marker file that says a commit is in flight, and whether its subject frame
// has reached stable storage. Nothing reads it back; recovery works from the record file alone.
// It is replaced atomically through a staging file, so an observer never sees half an intent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/log/file.h"
#include "core/log/log_error.h"

namespace quillmar::log {

inline constexpr std::string_view kIntentFileName = ".intent";
// The intent file's name with "intent.tmp" added as an extension.
inline constexpr std::string_view kIntentStagingFileName = ".intent.intent.tmp";

struct CommitIntent {
  Digest32 subject_id{};
  bool written = false;  // the subject frame is written and flushed; its Verdict is not
};

// The intent's canonical JSON: {"subject_id":[32 integers],"written":bool}.
std::string intent_json(const CommitIntent& intent);

// Replaces `<dir>/.intent` with the intent: staging file written, flushed and closed, then renamed.
[[nodiscard]] LogStatus write_intent(FileSystem& fs, const std::filesystem::path& dir, const CommitIntent& intent);
// Deletes `<dir>/.intent` when there is one; a file that cannot even be looked at counts as absent.
[[nodiscard]] LogStatus remove_intent(FileSystem& fs, const std::filesystem::path& dir);

}  // namespace quillmar::log
