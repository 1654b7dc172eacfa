// Directory manifests: the walk of a source tree into entries (path, mode, SHA-256 of the
// content), the manifest object built from them, and the manifest hash that binds a candidate to
// the content of a directory.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/function_ref.h"
#include "core/crypto/digest.h"

namespace quillmar::source {

enum class EntryMode : uint8_t {
  File,        // "100644": regular files
  Executable,  // "100755": in the vocabulary, never assigned by the walk
  Symlink,     // "120000": the link's target text is hashed, the link is never followed
  Gitlink,     // "160000": given by the caller, the object id text is hashed
};
std::string_view mode_text(EntryMode mode);

struct ManifestEntry {
  std::string path;  // relative, names joined by "/", valid UTF-8
  EntryMode mode;
  Digest32 sha256;
  bool operator==(const ManifestEntry&) const = default;
};

// Gitlinks by relative path, each with its object id text. Ordered: they are added in path order.
using Gitlinks = std::map<std::string, std::string, std::less<>>;

// Walks `dir` (a symbolic link given as `dir` itself is followed; none below it is). Entries come
// in walk order; ".git" is skipped at every depth and every entry at a gitlink path is replaced
// by the gitlink. Anything that is not a regular file, a directory or a symbolic link (a FIFO, a
// socket, a device) fails the walk naming its path, and is never read. File contents are
// streamed through SHA-256, so memory does not grow with file size.
//
// `progress`, when given, is told how far the walk has come (entries hashed, bytes of file content
// read) after every entry and every block of a file; it must not fail.
using WalkProgress = FunctionRef<void(uint64_t entries, uint64_t bytes)>;
[[nodiscard]] Result<std::vector<ManifestEntry>> walk_tree(const std::string& dir, const Gitlinks& gitlinks = {},
                                                           const WalkProgress* progress = nullptr);

// The canonical bytes of the manifest object {path: {"mode": ..., "sha256": ...}}.
[[nodiscard]] Result<std::string> manifest_canonical(std::span<const ManifestEntry> entries);
// SHA-256 of the canonical bytes of the manifest object.
[[nodiscard]] Result<Digest32> manifest_hash(std::span<const ManifestEntry> entries);
// The entries in the order of the manifest object's members, with no two sharing a path.
[[nodiscard]] Result<std::vector<ManifestEntry>> manifest_order(std::vector<ManifestEntry> entries);

// Fixed texts, produced here and nowhere else. A path that is not UTF-8 is named after the text,
// escaped (see core/base/excerpt.h).
inline constexpr std::string_view kNonUtf8PathMessage = "non-UTF-8 path is not representable in a manifest";
inline constexpr std::string_view kGitlinkCollisionMessage = "a gitlink path collides with a walked file or symlink";
inline constexpr std::string_view kGitlinkOidMessage = "gitlink OID is not a 40- or 64-hex string";
inline constexpr std::string_view kDuplicatePathsMessage = "manifest has duplicate paths";
// How a caller that walks on someone's behalf reports a failed walk; `dir` is escaped here.
std::string cannot_walk_message(std::string_view dir, std::string_view why);

}  // namespace quillmar::source
