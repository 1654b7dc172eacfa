/*
 * Tests the manifest code, which turns a directory tree into entries of path, mode and SHA-256
 * digest (walk_tree), renders them as one canonical JSON-like object (manifest_canonical) and
 * hashes that text (manifest_hash). TempDir builds each scratch tree, and the walked_* helpers
 * fold success and failure into one string so a single EXPECT_EQ shows either the result or the
 * error message. The tests fix which entries a walk yields and in what order, which names and
 * files it refuses, how gitlinks replace whatever sits at their path, and the exact wording of
 * errors. Walks that could hang or that need a lowered descriptor limit run in forked children.
 */
#include "core/source/manifest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/digest.h"

namespace quillmar::source {
namespace {

namespace fs = std::filesystem;
using crypto::sha256;
using crypto::to_lower_hex;

// The hash every tree that yields no entries must give; EmptyTreesShareTheEmptyHash expects it for
// three differently built trees.
constexpr std::string_view kEmptyManifestHash = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";

// A scratch directory removed with everything below it.
class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX inside the buffer, so it gets tmpl's writable data. On
  // failure the process aborts rather than run a test with no directory.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quillmar-manifest-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  // Owner rights are added back to the root before removal so remove_all can enter it. The
  // error_code overloads keep the destructor from throwing when removal fails.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Creates missing parent directories and writes in binary mode, so NUL bytes and non-UTF-8 names
  // reach the disk unchanged; an existing file is overwritten.
  void file(const std::string& rel, std::string_view content) const {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void dir(const std::string& rel) const { fs::create_directories(path_ / rel); }
  // The target text is stored as given and need not exist, which is how the dangling-link cases
  // are built. ASSERT_EQ in a void helper returns only from this helper; the calling test carries
  // on with the failure recorded.
  void link(const std::string& rel, const std::string& target) const {
    fs::create_directories((path_ / rel).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), (path_ / rel).c_str()), 0);
  }

 private:
  fs::path path_;
};

// Lower-case hex of the content's digest, the form the canonical text uses for each sha256 value.
std::string hex_of(std::string_view content) { return crypto::to_lower_hex(crypto::sha256(content)); }

// Success gives 64 hex characters; a failure gives the error message behind a prefix naming the
// step that failed, so no failure can equal an expected hash.
std::string walked_hash(const std::string& dir, const Gitlinks& gitlinks = {}) {
  auto entries = walk_tree(dir, gitlinks);
  if (!entries) return "walk error: " + entries.error().message;
  auto h = manifest_hash(*entries);
  if (!h) return "manifest error: " + h.error().message;
  return crypto::to_lower_hex(*h);
}

// Same folding as walked_hash, but returns the canonical text that manifest_hash would digest.
std::string walked_canonical(const std::string& dir, const Gitlinks& gitlinks = {}) {
  auto entries = walk_tree(dir, gitlinks);
  if (!entries) return "walk error: " + entries.error().message;
  auto c = manifest_canonical(*entries);
  return c ? *c : "manifest error: " + c.error().message;
}

// Only the walk is run: "no error" on success, otherwise the walk's own message with no prefix.
std::string walk_message(const std::string& dir, const Gitlinks& gitlinks = {}) {
  auto entries = walk_tree(dir, gitlinks);
  return entries ? "no error" : entries.error().message;
}

// The four modes map to the octal mode strings git uses for a file, an executable, a symbolic link
// and a gitlink.
TEST(ManifestModes, Text) {
  EXPECT_EQ(mode_text(EntryMode::File), "100644");
  EXPECT_EQ(mode_text(EntryMode::Executable), "100755");
  EXPECT_EQ(mode_text(EntryMode::Symlink), "120000");
  EXPECT_EQ(mode_text(EntryMode::Gitlink), "160000");
}

// A root with no files, one holding only directories, and one holding only a .git directory and a
// .git file all yield no entries and so share one hash.
TEST(ManifestWalk, EmptyTreesShareTheEmptyHash) {
  TempDir empty;
  EXPECT_EQ(walked_canonical(empty.str()), "{}");
  EXPECT_EQ(walked_hash(empty.str()), kEmptyManifestHash);

  TempDir only_dirs;
  only_dirs.dir("a/b/c");
  only_dirs.dir("d");
  EXPECT_EQ(walked_hash(only_dirs.str()), kEmptyManifestHash) << "directories must have no entries of their own";

  TempDir only_git;
  only_git.file(".git/HEAD", "ref: refs/heads/main\n");
  only_git.file("sub/.git", "gitdir: ../.git/modules/sub\n");
  EXPECT_EQ(walked_hash(only_git.str()), kEmptyManifestHash) << ".git must be skipped as a file and as a directory";
}

// Shows the walk's rules in one tree: names spelled exactly .git are skipped as file or directory,
// while .github and x.git are kept; a directory holding .git is still walked (deep/er/file); an
// empty directory yields nothing; every link, dangling or pointing at a directory, is one 120000
// entry hashed over its target text.
TEST(ManifestWalk, CanonicalBytesOfAKnownTree) {
  TempDir t;
  t.file("b.txt", "bee\n");
  t.file("a/z.txt", "");
  t.file("a/.gitignore", "*.o\n");
  t.file(".github/ci.yml", "on: push\n");
  t.file("x.git", "not a repository");
  t.file("deep/.git/config", "[core]\n");
  t.file("deep/er/.git", "gitdir: x\n");
  t.file("deep/er/file", "deep");
  t.dir("empty");
  t.link("to-b", "b.txt");
  t.link("a/dangling", "../nowhere/at/all");
  t.link("dirlink", "a");  // a link to a directory is an entry, not walked into
  // Keys appear in byte order, so ".github" ('.' is 0x2E) comes before "a/..."; each value holds
  // mode then sha256, with no whitespace anywhere.
  const std::string expected =
      "{"
      "\".github/ci.yml\":{\"mode\":\"100644\",\"sha256\":\"" + hex_of("on: push\n") + "\"},"
      "\"a/.gitignore\":{\"mode\":\"100644\",\"sha256\":\"" + hex_of("*.o\n") + "\"},"
      "\"a/dangling\":{\"mode\":\"120000\",\"sha256\":\"" + hex_of("../nowhere/at/all") + "\"},"
      "\"a/z.txt\":{\"mode\":\"100644\",\"sha256\":\"" + hex_of("") + "\"},"
      "\"b.txt\":{\"mode\":\"100644\",\"sha256\":\"" + hex_of("bee\n") + "\"},"
      "\"deep/er/file\":{\"mode\":\"100644\",\"sha256\":\"" + hex_of("deep") + "\"},"
      "\"dirlink\":{\"mode\":\"120000\",\"sha256\":\"" + hex_of("a") + "\"},"
      "\"to-b\":{\"mode\":\"120000\",\"sha256\":\"" + hex_of("b.txt") + "\"},"
      "\"x.git\":{\"mode\":\"100644\",\"sha256\":\"" + hex_of("not a repository") + "\"}"
      "}";
  EXPECT_EQ(walked_canonical(t.str()), expected);
  EXPECT_EQ(walked_hash(t.str()), crypto::to_lower_hex(crypto::sha256(expected)));
}

// At every directory its own files come first in byte order, then each subdirectory is walked
// whole, also in byte order.
TEST(ManifestWalk, WalkOrderIsByteOrderAndDirectoriesFollowTheirFiles) {
  TempDir t;
  t.file("b", "1");
  t.file("B", "2");
  t.file("a/y", "3");
  t.file("a/x", "4");
  t.file("c/z", "5");
  auto entries = walk_tree(t.str());
  ASSERT_TRUE(entries) << entries.error().message;
  std::vector<std::string> paths;
  for (const auto& e : *entries) paths.push_back(e.path);
  // Root files first: "B" (0x42) before "b" (0x62); then the a subtree (x before y), then c.
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "b", "a/x", "a/y", "c/z"}));
}

// Each tree differs from base in one way; only other_order, which is base built in another order,
// must keep its hash.
TEST(ManifestWalk, WhatChangesTheHash) {
  TempDir base, renamed, edited, other_order, as_file;
  base.file("src/main.c", "int main;");
  base.file("README", "hi");
  base.link("latest", "src/main.c");

  renamed.file("src/main2.c", "int main;");
  renamed.file("README", "hi");
  renamed.link("latest", "src/main.c");

  edited.file("src/main.c", "int main;\n");
  edited.file("README", "hi");
  edited.link("latest", "src/main.c");

  // The same content created in another order: directory listing order must not matter.
  other_order.link("latest", "src/main.c");
  other_order.file("README", "hi");
  other_order.file("src/main.c", "int main;");

  // A regular file holding the link's target text instead of the link.
  as_file.file("src/main.c", "int main;");
  as_file.file("README", "hi");
  as_file.file("latest", "src/main.c");

  const std::string h = walked_hash(base.str());
  // A successful walked_hash is exactly 64 hex characters; anything else is an error string.
  EXPECT_EQ(h.size(), 64u) << h;
  EXPECT_NE(walked_hash(renamed.str()), h) << "renaming a file must change the hash";
  EXPECT_NE(walked_hash(edited.str()), h) << "editing a file must change the hash";
  EXPECT_EQ(walked_hash(other_order.str()), h) << "creation order must not change the hash";
  EXPECT_NE(walked_hash(as_file.str()), h) << "a link and a file with its target text must differ";

  auto link_entries = walk_tree(base.str());
  auto file_entries = walk_tree(as_file.str());
  ASSERT_TRUE(link_entries && file_entries);
  // A path that is absent yields an Executable entry named "missing", so both mode checks below
  // fail instead of reading past the vector.
  auto find = [](const std::vector<ManifestEntry>& es, std::string_view p) {
    for (const auto& e : es) {
      if (e.path == p) return e;
    }
    return ManifestEntry{"missing", EntryMode::Executable, {}};
  };
  const ManifestEntry l = find(*link_entries, "latest");
  const ManifestEntry f = find(*file_entries, "latest");
  EXPECT_EQ(l.mode, EntryMode::Symlink);
  EXPECT_EQ(f.mode, EntryMode::File);
  // Link and file hash the same bytes, so the mode alone keeps their manifests apart.
  EXPECT_EQ(l.sha256, f.sha256) << "both hash the same text";
}

TEST(ManifestWalk, LongLinkTargetsAreReadWhole) {
  TempDir t;
  // Longer than any first guess of a buffer; a single component stays below NAME_MAX.
  std::string target;
  while (target.size() < 4000) target += "component-of-a-long-link-target/";
  t.link("long", target);
  auto entries = walk_tree(t.str());
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].sha256, crypto::sha256(target));
}

// Sizes are exactly 1 MiB (1048576), one byte past it (1048577), and 2.5 MiB plus three (2621443).
TEST(ManifestWalk, LargeFilesHashAcrossBlockBoundaries) {
  TempDir t;
  struct Case {
    const char* name;
    size_t size;
  };
  const Case cases[] = {{"exact-block", size_t{1} << 20}, {"block-plus-one", (size_t{1} << 20) + 1},
                        {"several-blocks", (size_t{5} << 19) + 3}};
  for (const Case& c : cases) {
    std::string content(c.size, '\0');
    // A byte pattern that depends on the index, so a chunk that is dropped, repeated or reordered
    // changes the digest.
    for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    t.file(c.name, content);
    // The same directory is walked after each case and gains a file each time, so the entry is
    // found by name rather than by position.
    auto entries = walk_tree(t.str());
    ASSERT_TRUE(entries) << entries.error().message;
    bool found = false;
    for (const auto& e : *entries) {
      if (e.path == c.name) {
        found = true;
        EXPECT_EQ(e.sha256, crypto::sha256(content)) << c.name;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
}

// Sixty nested directories holding one leaf, plus 200 directories holding one file each: 201
// entries, since directories add none of their own.
TEST(ManifestWalk, DeepAndWideTrees) {
  TempDir t;
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "d" + std::to_string(i) + "/";
  t.file(deep + "leaf", "leaf");
  for (int i = 0; i < 200; ++i) t.file("wide/" + std::to_string(i) + "/f", std::to_string(i));
  auto entries = walk_tree(t.str());
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(entries->size(), 201u);
}

TEST(ManifestWalk, NonUtf8NamesAndTargetsAreRefused) {
  struct Case {
    std::string name;    // a file name, or empty for none
    std::string target;  // a link target, or empty for none
    std::string shown;   // the refused entry's path below the root as the message shows it; empty: accepted
    const char* fault;
  };
  const Case cases[] = {
      {"plain-\xc3\xa9t\xc3\xa9", "", "", "valid two-byte UTF-8 refused"},
      {"emoji-\xf0\x9f\x98\x80", "", "", "valid four-byte UTF-8 refused"},
      {"latin1-\xe9t\xe9", "", "sub/latin1-\\xe9t\\xe9", "a Latin-1 name accepted"},
      {"overlong-\xc0\xaf", "", "sub/overlong-\\xc0\\xaf", "an overlong form accepted"},
      {"surrogate-\xed\xa0\x80", "", "sub/surrogate-\\xed\\xa0\\x80", "an encoded surrogate accepted"},
      {"above-\xf4\x90\x80\x80", "", "sub/above-\\xf4\\x90\\x80\\x80", "a code point above U+10FFFF accepted"},
      {"truncated-\xe2\x82", "", "sub/truncated-\\xe2\\x82", "a truncated sequence accepted"},
      {"esc-\x1b[2J-\xff", "", "sub/esc-\\u001b[2J-\\xff", "a control character shown raw"},
      {"", "target-\xff", "sub/link", "a non-UTF-8 link target accepted"},
      {"", "target-\xe2\x82\xac", "", "a valid link target refused"},
  };
  for (const Case& c : cases) {
    TempDir t;
    t.file("fine", "x");
    if (!c.name.empty()) t.file("sub/" + c.name, "content");
    if (!c.target.empty()) t.link("sub/link", c.target);
    // The message is the fixed kNonUtf8PathMessage, ": ", then the root and the refused entry's
    // path below it.
    const std::string expected =
        c.shown.empty() ? "no error" : std::string(kNonUtf8PathMessage) + ": " + t.str() + "/" + c.shown;
    EXPECT_EQ(walk_message(t.str()), expected) << c.fault;
  }
  // A bad directory name is refused at the directory itself, so the message stops at bad-\xff and
  // never reaches inner.
  TempDir dir_name;
  dir_name.file("bad-\xff/inner", "x");
  EXPECT_EQ(walk_message(dir_name.str()), std::string(kNonUtf8PathMessage) + ": " + dir_name.str() + "/bad-\\xff")
      << "a non-UTF-8 directory name accepted";
}

// A tree deeper than the process may hold descriptors, with a sibling at every level so that
// every level waits for its sibling while the walk is below it.
TEST(ManifestWalk, AnyDepthWithBoundedDescriptors) {
  TempDir t;
  // 300 levels, each with a sibling s holding f, plus one leaf at the bottom: 301 entries.
  constexpr int kDepth = 300;
  // Built one level at a time relative to the level above: paths this long are slow to look up.
  int dir = ::open(t.str().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Each pass creates s/f and d in the current level, then steps into d; the last pass writes leaf
  // instead.
  for (int i = 0; i <= kDepth; ++i) {
    if (i == kDepth) {
      const int f = ::openat(dir, "leaf", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(f, 0);
      ASSERT_EQ(::write(f, "leaf", 4), 4);
      ::close(f);
      break;
    }
    ASSERT_EQ(::mkdirat(dir, "s", 0755), 0);
    const int s_dir = ::openat(dir, "s", O_RDONLY | O_DIRECTORY);
    const int f = ::openat(s_dir, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
    ::close(s_dir);
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(dir);
    dir = next;
  }
  ::close(dir);
  // rel joins 300 components of "d" with slashes; with three levels it would be "d/d/d".
  std::string rel;
  for (int i = 0; i < kDepth; ++i) rel += (i ? "/" : "") + std::string("d");
  // The limit is set only in the child so the test process keeps its own. The child reports
  // through its exit code: 0 for success, 1 if the walk failed, 2 for a wrong entry count, 3 if
  // the limit could not be set.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Far fewer descriptors than levels: a walk holding one per waiting directory fails.
    const struct rlimit limit{32, 32};
    // _exit skips the test framework's exit handlers, so the child ends without running them.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    auto entries = walk_tree(t.str());
    if (!entries) ::_exit(1);
    ::_exit(entries->size() == kDepth + 1 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the walk failed, 2: wrong entries, 3: no limit";
  // And the same entries as without the limit, in the same order.
  auto entries = walk_tree(t.str());
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), static_cast<size_t>(kDepth + 1));
  // Depth first, names in byte order: "d" before "s" at every level.
  EXPECT_EQ((*entries)[0].path, rel + "/leaf");
  // The second entry is the deepest s/f: rel with its last "d" dropped, leaving 299 components and
  // a slash, then "s/f".
  EXPECT_EQ((*entries)[1].path, rel.substr(0, rel.size() - 1) + "s/f");
  // The root's own s is walked last because its d sibling, and everything below it, comes first.
  EXPECT_EQ(entries->back().path, "s/f");
}

// A file written to while it is hashed is refused, never hashed as a mix of its states: the walk
// gives the hash of one state, or says the file changed.
TEST(ManifestWalk, AFileChangingWhileHashedIsRefused) {
  TempDir t;
  // A 16 MiB file (16777216 bytes), so a single walk is slow enough for the writer to act during
  // it.
  const size_t size = size_t{16} << 20;
  const std::string state_a(size, 'a');
  t.file("big", state_a);
  t.file("small", "s");
  // Taken before the writer starts, so it is the hash of state_a alone.
  const std::string hash_a = walked_hash(t.str());
  // The writer flips one byte in the middle and grows or shrinks the file by one, over and over.
  std::atomic<bool> stop{false};
  // Even n writes 'a' and sets the size back to size; odd n writes 'b' and grows the file by one
  // byte.
  std::thread writer([&] {
    const int fd = ::open((t.path() / "big").c_str(), O_WRONLY);
    if (fd < 0) return;
    for (uint64_t n = 0; !stop.load(); ++n) {
      const char c = n % 2 ? 'b' : 'a';
      (void)::pwrite(fd, &c, 1, static_cast<off_t>(size / 2));
      (void)::ftruncate(fd, static_cast<off_t>(size + n % 2));
    }
    ::close(fd);
  });
  int refused = 0;
  std::set<std::string> hashes;
  // Stops at the first refusal or after 200 walks; every successful walk's hash is kept for the
  // check below.
  for (int attempt = 0; attempt < 200 && refused == 0; ++attempt) {
    const std::string result = walked_hash(t.str());
    if (result.starts_with("walk error: ")) {
      // The message must name the changed file by its full path.
      EXPECT_EQ(result, "walk error: file " + t.str() + "/big changed while it was read");
      ++refused;
    } else {
      hashes.insert(result);
    }
  }
  // The writer is stopped and joined before the expected states are built, so nothing else touches
  // big.
  stop = true;
  writer.join();
  EXPECT_GT(refused, 0) << "no walk saw the file change";
  // Every hash that came out is of a state the file was in, whole: two sizes times two middle bytes.
  std::set<std::string> states;
  // Between the writer's pwrite and ftruncate the file can hold 'b' at the old size or 'a' at the
  // grown size, so all four pairs count as states. Each is built in its own tree, with the same
  // small file, and hashed.
  for (size_t extra : {0, 1}) {
    for (char middle : {'a', 'b'}) {
      std::string content = state_a;
      content[size / 2] = middle;
      content.resize(size + extra, '\0');
      TempDir one;
      one.file("big", content);
      one.file("small", "s");
      states.insert(walked_hash(one.str()));
    }
  }
  for (const std::string& h : hashes) EXPECT_TRUE(states.contains(h)) << "a hash of no state: " << h;
  // The extra 0, middle 'a' pair is state_a itself, so the hash taken before the writer started
  // must be among the states.
  EXPECT_TRUE(states.contains(hash_a));
}

// Gitlinks maps a path to an object id. Ids must be 40 or 64 lower-case hex characters, and a bad
// id fails the whole walk with exactly kGitlinkOidMessage. The last case shows that ids after a
// valid one are still checked.
TEST(ManifestWalk, Gitlinks) {
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  const std::string sha256_oid = std::string(64, 'e');
  struct Case {
    Gitlinks gitlinks;
    std::string result;  // "ok" or the message
    const char* fault;
  };
  const Case cases[] = {
      {{{"vendor/lib", sha1}}, "ok", "a 40-hex gitlink refused"},
      {{{"vendor/lib", sha256_oid}}, "ok", "a 64-hex gitlink refused"},
      {{{"vendor/lib", "0123456789ABCDEF0123456789ABCDEF01234567"}}, std::string(kGitlinkOidMessage),
       "upper-case hex accepted"},
      {{{"vendor/lib", sha1.substr(1)}}, std::string(kGitlinkOidMessage), "39 characters accepted"},
      {{{"vendor/lib", sha1 + "0"}}, std::string(kGitlinkOidMessage), "41 characters accepted"},
      {{{"vendor/lib", ""}}, std::string(kGitlinkOidMessage), "an empty id accepted"},
      {{{"vendor/lib", std::string(39, 'a') + "g"}}, std::string(kGitlinkOidMessage), "a non-hex character accepted"},
      {{{"a", sha1}, {"b", "bad"}}, std::string(kGitlinkOidMessage), "a later bad gitlink missed"},
  };
  for (const Case& c : cases) {
    TempDir t;
    // The file below vendor/lib must not appear, since the gitlink takes the place of its whole
    // subtree.
    t.file("vendor/lib/inside", "replaced by the gitlink");
    t.file("vendor/keep", "kept");
    auto entries = walk_tree(t.str(), c.gitlinks);
    // Refused cases stop after the message check; the tree check below applies only to accepted
    // ids.
    if (c.result != "ok") {
      EXPECT_FALSE(entries) << c.fault;
      if (!entries) {
        EXPECT_EQ(entries.error().message, c.result) << c.fault;
      }
      continue;
    }
    ASSERT_TRUE(entries) << c.fault << ": " << entries.error().message;
    // A gitlink entry's digest is the SHA-256 of its id text. vendor/keep sorts before vendor/lib
    // because 'k' < 'l'.
    std::vector<ManifestEntry> expected = {
        {"vendor/keep", EntryMode::File, crypto::sha256("kept")},
        {"vendor/lib", EntryMode::Gitlink, crypto::sha256(c.gitlinks.begin()->second)},
    };
    EXPECT_EQ(*entries, expected) << c.fault << " (nothing below a gitlink is walked)";
  }
}

// A gitlink at the path of a regular file or a link replaces that entry rather than being listed
// beside it.
TEST(ManifestWalk, GitlinksReplaceFilesAndLinksAtTheirPath) {
  const std::string oid(40, 'c');
  TempDir t;
  t.file("sub", "a file where the gitlink is");
  t.link("other", "sub");
  auto entries = walk_tree(t.str(), {{"other", oid}, {"sub", oid}});
  ASSERT_TRUE(entries) << entries.error().message;
  const std::vector<ManifestEntry> expected = {{"other", EntryMode::Gitlink, crypto::sha256(oid)},
                                               {"sub", EntryMode::Gitlink, crypto::sha256(oid)}};
  EXPECT_EQ(*entries, expected) << "the walk must skip, not collide with, an entry at a gitlink path";
  // A gitlink below nothing walked is still added.
  TempDir empty;
  // A gitlink whose path the walk never reached is still added as an entry.
  auto lone = walk_tree(empty.str(), {{"x/y", oid}});
  ASSERT_TRUE(lone);
  EXPECT_EQ(*lone, (std::vector<ManifestEntry>{{"x/y", EntryMode::Gitlink, crypto::sha256(oid)}}));
}

// Runs the walk in a child process so that a walk that hangs fails the test instead of hanging it.
std::string walk_in_child(const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // The child writes its walk message into the pipe and exits; the parent reads only after the
  // child has exited, so the message has to fit in the pipe's buffer.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string msg = walk_message(dir);
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent polls every 10 ms for up to 20 seconds, then kills and reaps the child and reports
  // a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      return "the walk hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

// Each special file is refused with its full path and its kind, and the walk must return rather
// than block; walk_in_child turns a block into "the walk hung".
TEST(ManifestWalk, SpecialFilesAreRefusedWithoutHanging) {
  {
    TempDir t;
    t.file("a", "x");
    t.dir("sub");
    ASSERT_EQ(::mkfifo((t.path() / "sub/pipe").c_str(), 0644), 0);
    EXPECT_EQ(walk_in_child(t.str()),
              "cannot hash " + t.str() + "/sub/pipe: a FIFO is not a regular file, directory or symbolic link");
  }
  {
    TempDir t;
    const std::string sock_path = (t.path() / "sock").string();
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-filled and the path is shorter than sun_path, so the copied path keeps a
    // terminating NUL.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // bind creates the socket file in the tree, which is what the walk meets.
    ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(walk_in_child(t.str()),
              "cannot hash " + sock_path + ": a socket is not a regular file, directory or symbolic link");
    ::close(s);
  }
  {
    // A link to a FIFO is a link: its target text is hashed and the FIFO is never opened.
    TempDir t, elsewhere;
    ASSERT_EQ(::mkfifo((elsewhere.path() / "pipe").c_str(), 0644), 0);
    t.link("to-pipe", (elsewhere.path() / "pipe").string());
    EXPECT_EQ(walk_in_child(t.str()), "no error");
  }
}

// OS errors read "cannot open directory <path>: <system text>" for directories and "cannot open
// <path>: <system text>" for files, whether the failing path is the root itself or an entry below
// it.
TEST(ManifestWalk, OperatingSystemErrorsNameThePath) {
  TempDir t;
  t.file("file", "x");
  struct Case {
    std::string dir;
    std::string message;
  };
  const Case cases[] = {
      {t.str() + "/missing", "cannot open directory " + t.str() + "/missing: No such file or directory"},
      {t.str() + "/file", "cannot open directory " + t.str() + "/file: Not a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(walk_message(c.dir), c.message);

  // Each locked entry is unlocked after its check, so the next walk can get past it and the
  // destructor can remove it.
  if (::geteuid() != 0) {  // permissions do not stop root
    TempDir locked;
    locked.file("secret", "x");
    locked.file("closed/inner", "y");
    fs::permissions(locked.path() / "secret", fs::perms::none);
    EXPECT_EQ(walk_message(locked.str()), "cannot open " + locked.str() + "/secret: Permission denied");
    // secret is a root file and so is reached before the closed directory; unlocking it lets the
    // next walk get as far as closed.
    fs::permissions(locked.path() / "secret", fs::perms::owner_all);
    fs::permissions(locked.path() / "closed", fs::perms::none);
    EXPECT_EQ(walk_message(locked.str()), "cannot open directory " + locked.str() + "/closed: Permission denied");
    fs::permissions(locked.path() / "closed", fs::perms::owner_all);
  }
}

TEST(ManifestWalk, TheGivenDirectoryMayBeALink) {
  TempDir real, links;
  real.file("f", "content");
  links.link("tree", real.str());
  // A root given as a link is followed, so it hashes like the real directory.
  EXPECT_EQ(walked_hash(links.str() + "/tree"), walked_hash(real.str()));
  // Walked as the root, links holds only the tree link: one 120000 entry instead of real's file f.
  EXPECT_NE(walked_hash(links.str()), walked_hash(real.str())) << "a link below the root must not be followed";
  EXPECT_EQ(walked_hash(real.str() + "/"), walked_hash(real.str())) << "a trailing slash changed the hash";
}

// Entry lists go straight to the canonical form. Keys are sorted by UTF-16 code units rather than
// bytes, and quote, backslash and newline are escaped. Duplicate paths are refused even when mode
// and digest repeat, as are non-UTF-8 paths, and canonical and hash refuse with the same message.
TEST(ManifestFromEntries, DuplicatesOrderAndBytes) {
  const auto d1 = crypto::sha256("one");
  const auto d2 = crypto::sha256("two");
  // U+1F600 is a surrogate pair in UTF-16 and sorts before U+FF61, though its UTF-8 bytes are larger.
  const std::string emoji = "\xf0\x9f\x98\x80";
  const std::string halfwidth = "\xef\xbd\xa1";
  struct Case {
    std::vector<ManifestEntry> entries;
    std::string canonical;  // or the message
  };
  // An expected value starting with "{" is canonical text; anything else is the expected error
  // message.
  const Case cases[] = {
      {{}, "{}"},
      {{{halfwidth, EntryMode::File, d1}, {emoji, EntryMode::Symlink, d2}},
       "{\"" + emoji + "\":{\"mode\":\"120000\",\"sha256\":\"" + crypto::to_lower_hex(d2) + "\"},\"" + halfwidth +
           "\":{\"mode\":\"100644\",\"sha256\":\"" + crypto::to_lower_hex(d1) + "\"}}"},
      {{{"b", EntryMode::Executable, d1}, {"a", EntryMode::Gitlink, d2}, {"a b", EntryMode::File, d1}},
       "{\"a\":{\"mode\":\"160000\",\"sha256\":\"" + crypto::to_lower_hex(d2) + "\"},\"a b\":{\"mode\":\"100644\",\"sha256\":\"" +
           crypto::to_lower_hex(d1) + "\"},\"b\":{\"mode\":\"100755\",\"sha256\":\"" + crypto::to_lower_hex(d1) + "\"}}"},
      {{{"quote\"and\\back\n", EntryMode::File, d1}},
       "{\"quote\\\"and\\\\back\\n\":{\"mode\":\"100644\",\"sha256\":\"" + crypto::to_lower_hex(d1) + "\"}}"},
      {{{"a", EntryMode::File, d1}, {"b", EntryMode::File, d1}, {"a", EntryMode::File, d1}},
       std::string(kDuplicatePathsMessage)},
      {{{"a", EntryMode::File, d1}, {"a", EntryMode::Symlink, d2}}, std::string(kDuplicatePathsMessage)},
      {{{"bad\xff", EntryMode::File, d1}}, std::string(kNonUtf8PathMessage) + ": bad\\xff"},
  };
  for (const Case& c : cases) {
    auto canonical = manifest_canonical(c.entries);
    auto hash = manifest_hash(c.entries);
    if (c.canonical.starts_with("{")) {
      ASSERT_TRUE(canonical) << canonical.error().message;
      EXPECT_EQ(*canonical, c.canonical);
      ASSERT_TRUE(hash);
      EXPECT_EQ(*hash, crypto::sha256(c.canonical));
      // The order entries come in does not matter.
      std::vector<ManifestEntry> reversed(c.entries.rbegin(), c.entries.rend());
      EXPECT_EQ(manifest_hash(reversed), hash);
    } else {
      ASSERT_FALSE(canonical);
      EXPECT_EQ(canonical.error().message, c.canonical);
      ASSERT_FALSE(hash);
      EXPECT_EQ(hash.error().message, c.canonical);
    }
  }
}

TEST(ManifestMessages, CannotWalk) {
  EXPECT_EQ(cannot_walk_message("./src", "non-UTF-8 path is not representable in a manifest"),
            "cannot walk tree ./src: non-UTF-8 path is not representable in a manifest");
  // The directory is the caller's text: escaped like every other path in a message.
  EXPECT_EQ(cannot_walk_message("./a\nb\xff", "why"), "cannot walk tree ./a\\u000ab\\xff: why");
}

}  // namespace
}  // namespace quillmar::source
