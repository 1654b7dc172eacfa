#include "core/log/commit_protocol.h"

#include "core/json/canonical.h"

namespace quillmar::log {

std::string intent_json(const CommitIntent& intent) {
  std::string out;
  out.reserve(160);
  json::CanonicalWriter w(out);
  w.begin_object();
  w.key("subject_id");
  w.digest(intent.subject_id);
  w.key("written");
  w.boolean(intent.written);
  w.end_object();
  return out;  // small integers and a boolean always have canonical bytes
}

LogStatus write_intent(Directory& dir, const CommitIntent& intent) {
  const std::string bytes = intent_json(intent);
  {
    auto file = dir.open(kIntentStagingFileName, OpenMode::WriteOnly);
    if (!file) return fail_io(file.error());
    if (auto st = write_all(**file, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}); !st) {
      return fail_io(st.error());
    }
    // Whatever the staging file held before is cut off; a file of the right length is left alone,
    // since even a truncation to the same length changes its metadata.
    auto size = (*file)->size();
    if (!size) return fail_io(size.error());
    if (*size != bytes.size()) {
      if (auto st = (*file)->truncate(bytes.size()); !st) return fail_io(st.error());
    }
    if (auto st = (*file)->sync(); !st) return fail_io(st.error());
  }  // closed before the rename
  if (auto st = dir.rename(kIntentStagingFileName, kIntentFileName); !st) return fail_io(st.error());
  return {};
}

LogStatus remove_intent(Directory& dir) {
  auto entry = dir.look_up(kIntentFileName);
  if (!entry || !*entry) return {};
  if (auto st = dir.rename(kIntentFileName, kIntentStagingFileName); !st) return fail_io(st.error());
  return {};
}

LogStatus delete_leftover_intent(Directory& dir) {
  auto intent = dir.look_up(kIntentFileName);
  if (!intent) return fail_io(intent.error());
  if (*intent) {
    if (auto st = dir.remove(kIntentFileName); !st) return fail_io(st.error());
  }
  auto staging = dir.look_up(kIntentStagingFileName);
  if (!staging) return fail_io(staging.error());
  if (*staging && !(*staging)->regular) {
    if (auto st = dir.remove(kIntentStagingFileName); !st) return fail_io(st.error());
  }
  return {};
}

}  // namespace quillmar::log
