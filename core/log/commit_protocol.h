// The commit intent: a marker file that says a commit is in flight, and whether its subject frame
// has reached stable storage. Nothing reads it back; recovery works from the record file alone.
// It is replaced atomically through a staging file, so an observer never sees half an intent.
//
// The staging file's inode is reused rather than made anew: an intent is written over the staging
// file's old bytes and the file cut to length, and a removed intent is renamed back to the staging
// name instead of being deleted. Flushing a file just created, or just truncated to nothing, costs
// the file system about twice what flushing a small append costs; reusing the inode brings the two
// intent flushes of a commit close to the price of the two frame flushes.
#pragma once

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

// Replaces `.intent` in `dir` with the intent: the staging file (created if absent) holds exactly
// the intent's bytes and is flushed and closed, then renamed onto `.intent`. A staging name that
// holds anything but a regular file is refused, never followed.
[[nodiscard]] LogStatus write_intent(Directory& dir, const CommitIntent& intent);
// Takes `.intent` away when there is one (renamed to the staging name, whose content means
// nothing); a file that cannot even be looked at counts as absent. The end of every commit.
[[nodiscard]] LogStatus remove_intent(Directory& dir);
// Deletes a leftover `.intent`, whatever it is (a link is deleted, not followed), and anything
// but a regular file at the staging name, so that the next intent write finds the name free or
// holding its own file. Recovery at open.
[[nodiscard]] LogStatus delete_leftover_intent(Directory& dir);

}  // namespace quillmar::log
