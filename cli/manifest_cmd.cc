// quillmar manifest DIR [--list]: the manifest hash of a directory, optionally with its entries.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "core/json/canonical.h"
#include "core/crypto/digest.h"
#include "core/source/manifest.h"

namespace quillmar::cli {
namespace {

constexpr std::string_view kManifestUsage = "usage: quillmar manifest DIR [--list]\n";

int usage() {
  std::fputs(kManifestUsage.data(), stderr);
  return 2;
}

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

}  // namespace

int manifest_command(int argc, char** argv) {
  const char* dir = nullptr;
  bool list = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list") {
      list = true;
    } else if (arg.starts_with("-") && arg != "-") {
      return usage();
    } else if (dir == nullptr) {
      dir = argv[i];
    } else {
      return usage();
    }
  }
  if (dir == nullptr) return usage();

  auto entries = source::walk_tree(dir);
  if (!entries) {
    std::fprintf(stderr, "%s\n", source::cannot_walk_message(dir, entries.error().message).c_str());
    return 1;
  }
  auto ordered = source::manifest_order(std::move(*entries));
  if (!ordered) {
    std::fprintf(stderr, "%s\n", ordered.error().message.c_str());
    return 1;
  }
  auto hash = source::manifest_hash(*ordered);
  if (!hash) {
    std::fprintf(stderr, "%s\n", hash.error().message.c_str());
    return 1;
  }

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
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quillmar manifest: cannot write output: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace quillmar::cli
