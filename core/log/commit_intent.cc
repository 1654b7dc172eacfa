/*
 * Writes the commit marker as canonical JSON into a staging file, flushes it and renames it onto
 * the intent name, and deletes that name at a commit's end; intent_json supplies the bytes
 * write_intent stores.
 */
#include "core/log/commit_intent.h"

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

LogStatus write_intent(FileSystem& fs, const std::filesystem::path& dir, const CommitIntent& intent) {
  const std::string bytes = intent_json(intent);
  const std::filesystem::path staging = dir / kIntentStagingFileName;
  {
    // Truncating on open drops whatever longer content an earlier staging file held, so the file
    // ends with the new bytes.
    auto file = fs.open(staging, OpenMode::WriteTruncate);
    if (!file) return fail_io(file.error());
    if (auto st = write_all(**file, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}); !st) {
      return fail_io(st.error());
    }
    // The bytes reach stable storage before the rename makes them visible under the intent name.
    if (auto st = (*file)->sync(); !st) return fail_io(st.error());
  }  // closed before the rename
  if (auto st = fs.rename(staging, dir / kIntentFileName); !st) return fail_io(st.error());
  return {};
}

LogStatus remove_intent(FileSystem& fs, const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kIntentFileName;
  if (!fs.stat(path)) return {};
  if (auto st = fs.remove(path); !st) return fail_io(st.error());
  return {};
}

}  // namespace quillmar::log
