// quillmar manifest DIR [--list]: the manifest hash of a directory, optionally with its entries.
#include <algorithm>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/canonical.h"
#include "core/source/manifest.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

// A path that would break the one-line-per-entry listing (a control character, such as a
// newline) or that could be mistaken for such a quoted path is written as a JSON string.
void append_listed_path(std::string& out, std::string_view path) {
  const bool plain = !path.starts_with('"') &&
                     std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (plain) {
    out.append(path);
    return;
  }
  json::CanonicalWriter w(out);
  w.string(path);
}

// A walk that the file system made fail is an I/O error; one that found what a manifest cannot
// hold (a name that is not UTF-8, a FIFO, a repeated path) is a refusal.
int status_of(const Error& e) { return e.code == ErrorCode::Io ? kFailed : kRefused; }

int manifest(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kManifestCommand.usage);
  const char* dir = nullptr;
  bool list = false;
  for (const char* arg : args) {
    const std::string_view a = arg;
    if (a == "--list") {
      list = true;
    } else if (a.starts_with("-") && a != "-") {
      return usage_error("unknown option `" + crypto::shown_value(a) + "`", kManifestCommand.usage);
    } else if (dir == nullptr) {
      dir = arg;
    } else {
      return usage_error("manifest takes one DIR", kManifestCommand.usage);
    }
  }
  if (dir == nullptr) return usage_error("manifest needs a DIR", kManifestCommand.usage);

  Progress progress("manifest");
  const auto show = [&](uint64_t entries, uint64_t bytes) {
    if (progress.due()) progress.draw(std::to_string(entries) + " entries hashed, " + byte_count(bytes) + " read");
  };
  const source::WalkProgress on_progress = show;
  auto entries = source::walk_tree(dir, {}, progress.shown() ? &on_progress : nullptr);
  progress.clear();
  if (!entries) {
    return fail_with(status_of(entries.error()), source::cannot_walk_message(dir, entries.error().message));
  }
  auto ordered = source::manifest_order(std::move(*entries));
  if (!ordered) return fail_with(status_of(ordered.error()), ordered.error().message);
  auto hash = source::manifest_hash(*ordered);
  if (!hash) return fail_with(status_of(hash.error()), hash.error().message);

  std::string out;
  if (list) {
    // One line per entry in manifest order: mode, SHA-256, path.
    out.reserve(ordered->size() * 96);
    for (const source::ManifestEntry& e : *ordered) {
      out.append(source::mode_text(e.mode));
      out.push_back(' ');
      out.append(crypto::to_lower_hex(e.sha256));
      out.push_back(' ');
      append_listed_path(out, e.path);
      out.push_back('\n');
    }
  }
  out.append(crypto::to_lower_hex(*hash));
  out.push_back('\n');
  return print_text(out);
}

}  // namespace

const Command kManifestCommand = {
    .name = "manifest",
    .synopsis = "DIR [--list]",
    .summary = "the manifest hash of a directory; --list shows each entry first",
    .usage = "usage: quillmar manifest DIR [--list]\n"
             "\n"
             "Walks DIR (symbolic links below it are hashed, never followed; .git is left out) and\n"
             "writes the manifest hash of its files and links as 64 lowercase hex digits. With --list,\n"
             "each entry is written first, one a line: mode, SHA-256 of the content, path. On a\n"
             "terminal, standard error shows how far the walk has come.\n"
             "\n"
             "Exit status: 0 written; 1 the tree holds what a manifest cannot (a name that is not\n"
             "UTF-8, a FIFO, socket or device); 2 a usage error, a file or directory that cannot be\n"
             "read or that changed while it was read, or an output error.\n",
    .run = manifest,
};

}  // namespace quillmar::cli
