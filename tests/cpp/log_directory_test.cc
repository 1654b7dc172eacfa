// What else a log directory may hold, by accident or by an attacker: links, FIFOs, sockets and
// directories under the log's own file names, and a record file renamed or replaced while a writer
// has it open. The log opens only regular files, follows no links, never blocks on a FIFO, never
// writes outside its directory, and never appends to a file the directory no longer names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/log/log_snapshot.h"
#include "core/log/log_writer.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::writer_rules;

enum class Entry { LinkToFile, DanglingLink, LinkToDirectory, Fifo, Socket, Directory };

const char* entry_name(Entry e) {
  static const char* names[] = {"a link to a file", "a dangling link", "a link to a directory",
                                "a FIFO",           "a socket",        "a directory"};
  return names[static_cast<int>(e)];
}

// The words the refusal uses for the entry.
const char* refusal_words(Entry e) {
  switch (e) {
    case Entry::LinkToFile:
    case Entry::DanglingLink:
    case Entry::LinkToDirectory:
      return "a symbolic link, not a regular file";
    case Entry::Fifo:
      return "a FIFO, not a regular file";
    case Entry::Socket:
      return "a socket, not a regular file";
    case Entry::Directory:
      return "a directory, not a regular file";
  }
  return "";
}

// Outside the log directory: what links point at, which must never change or come to exist.
struct Outside {
  TempDir dir;
  fs::path file = dir / "precious.txt";
  fs::path missing = dir / "created-by-the-log";
  std::string content = "the user's own file\n";
  Outside() { write_bytes(file, content); }
  void expect_untouched(const std::string& where) const {
    EXPECT_EQ(read_file(file), content) << where;
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing))) << where;
  }
};

void make_entry(const fs::path& at, Entry e, const Outside& outside) {
  switch (e) {
    case Entry::LinkToFile:
      fs::create_symlink(outside.file, at);
      return;
    case Entry::DanglingLink:
      fs::create_symlink(outside.missing, at);
      return;
    case Entry::LinkToDirectory:
      fs::create_directory_symlink(outside.dir.path(), at);
      return;
    case Entry::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << std::strerror(errno);
      return;
    case Entry::Socket: {
      // Bound under a short name (a socket's path is limited to 107 bytes), then moved into place.
      const fs::path short_path = fs::temp_directory_path() / ("qs-" + std::to_string(::getpid()));
      fs::remove(short_path);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(short_path.native().size(), sizeof addr.sun_path);
      std::strcpy(addr.sun_path, short_path.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
      ::close(fd);  // the socket file stays, with nobody listening
      fs::rename(short_path, at);
      return;
    }
    case Entry::Directory:
      fs::create_directory(at);
      return;
  }
}

// Runs `call` in a child process and says whether it returned within the bound: a FIFO opened the
// ordinary way blocks until a peer opens its other end, which in a test is forever.
bool returns_promptly(const std::function<void()>& call) {
  const pid_t child = ::fork();
  if (child == 0) {
    call();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return false;
}

const Entry kEntries[] = {Entry::LinkToFile, Entry::DanglingLink, Entry::LinkToDirectory,
                          Entry::Fifo,       Entry::Socket,       Entry::Directory};

// `records.log` or `.lock` that is not a regular file: the open is refused at once, says what it
// found, and touches nothing outside the directory.
TEST(LogDirectory, LogFilesThatAreNotRegularFilesRefuseTheOpen) {
  const auto rules = writer_rules();
  for (std::string_view name : {"records.log", ".lock"}) {
    for (Entry e : kEntries) {
      const std::string where = std::string(name) + " as " + entry_name(e);
      Outside outside;
      TempDir tmp;
      make_entry(tmp / name, e, outside);
      ASSERT_TRUE(returns_promptly([&] { (void)LogWriter::open(tmp.path(), rules); })) << where << ": the open blocked";
      auto opened = LogWriter::open(tmp.path(), rules);
      ASSERT_FALSE(opened) << where;
      EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Io) << where;
      const std::string& message = opened.error().message;
      EXPECT_NE(message.find(std::string(name) + ": " + refusal_words(e)), std::string::npos)
          << where << ": " << message;
      outside.expect_untouched(where);
      // The entry is left for its owner to look at: not removed, not replaced.
      EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / name))) << where;
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(tmp / name)), e <= Entry::LinkToDirectory) << where;
    }
  }
}

// The read-only look (`log verify`, `show` and `graph` over a log) refuses the same record files,
// and does not wait on a FIFO either.
TEST(LogDirectory, SnapshotRefusesARecordFileThatIsNotARegularFile) {
  for (Entry e : kEntries) {
    const std::string where = std::string("records.log as ") + entry_name(e);
    Outside outside;
    TempDir tmp;
    make_entry(tmp / "records.log", e, outside);
    ASSERT_TRUE(returns_promptly([&] { (void)read_log_snapshot(posix_file_system(), tmp.path()); }))
        << where << ": the read blocked";
    auto snapshot = read_log_snapshot(posix_file_system(), tmp.path());
    ASSERT_FALSE(snapshot) << where;
    EXPECT_NE(snapshot.error().message.find(refusal_words(e)), std::string::npos) << snapshot.error().message;
    outside.expect_untouched(where);
  }
}

// A hard link is a link too: `records.log` or `.lock` that is also named elsewhere (outside the
// directory, where anyone may read or write it) refuses the open, the writer's and the read-only
// look's, and nothing is written through it.
TEST(LogDirectory, LogFilesWithASecondHardLinkRefuseTheOpen) {
  const auto rules = writer_rules();
  for (std::string_view name : {"records.log", ".lock"}) {
    for (const bool snapshot : {false, true}) {
      if (snapshot && name == ".lock") continue;  // the read-only look takes no lock
      const std::string where = std::string(name) + (snapshot ? " (snapshot)" : " (writer)");
      Outside outside;
      TempDir tmp;
      {
        auto made = LogWriter::open(tmp.path(), rules);  // the log's own files, empty
        ASSERT_TRUE(made) << made.error().message;
      }
      const fs::path elsewhere = outside.dir / "second-name";
      fs::create_hard_link(tmp / name, elsewhere);
      std::string message;
      if (snapshot) {
        auto read = read_log_snapshot(posix_file_system(), tmp.path());
        ASSERT_FALSE(read) << where;
        message = read.error().message;
      } else {
        auto opened = LogWriter::open(tmp.path(), rules);
        ASSERT_FALSE(opened) << where;
        EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Io) << where;
        message = opened.error().message;
      }
      EXPECT_NE(message.find(std::string(name) + ": a file with 2 hard links"), std::string::npos)
          << where << ": " << message;
      EXPECT_NE(message.find("a log opens regular files of one link only and follows no links"), std::string::npos)
          << message;
      EXPECT_EQ(fs::file_size(elsewhere), 0u) << where;
      outside.expect_untouched(where);
      // With the second name gone, the same log opens.
      fs::remove(elsewhere);
      EXPECT_TRUE(LogWriter::open(tmp.path(), rules)) << where;
    }
  }
}

// A leftover `.intent`, or a staging file that is not a regular file, is deleted at open (the entry
// itself: a link goes, its target stays) and the next commits write their own intents. A directory
// under either name cannot be deleted that way: the open is refused.
TEST(LogDirectory, IntentNamesHoldingAnythingButTheirFileAreDeletedAtOpen) {
  const auto rules = writer_rules();
  for (std::string_view name : {".intent", ".intent.intent.tmp"}) {
    for (Entry e : kEntries) {
      const std::string where = std::string(name) + " as " + entry_name(e);
      Outside outside;
      TempDir tmp;
      {
        auto w = testing::open_writer(tmp.path(), rules);
        ASSERT_TRUE(w.writer->commit(testing::request_draft("before"), rules, w.state)) << where;
      }
      fs::remove(tmp / name);  // a commit leaves its staging file behind
      make_entry(tmp / name, e, outside);
      const std::string log_before = read_file(tmp / "records.log");
      ASSERT_TRUE(returns_promptly([&] { (void)LogWriter::open(tmp.path(), rules); })) << where << ": the open blocked";
      auto opened = LogWriter::open(tmp.path(), rules);
      if (e == Entry::Directory) {
        ASSERT_FALSE(opened) << where;
        EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Io) << where;
        EXPECT_TRUE(fs::is_directory(tmp / name)) << where;
        EXPECT_EQ(read_file(tmp / "records.log"), log_before) << where;
        continue;
      }
      ASSERT_TRUE(opened) << where << ": " << opened.error().message;
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / name))) << where;
      auto state = opened->initial_state(rules);
      ASSERT_TRUE(state) << where;
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(opened->commit(testing::request_draft("after " + std::to_string(i)), rules, *state)) << where;
      }
      EXPECT_EQ(opened->size(), 6u) << where;
      outside.expect_untouched(where);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / ".intent.intent.tmp"))) << where;
    }
  }
}

// An entry put under the staging name while a writer is open is not followed either: the commit
// is refused before anything is appended, the writer stays usable, and a reopen clears the name.
TEST(LogDirectory, StagingNameReplacedWhileOpenIsNotFollowed) {
  const auto rules = writer_rules();
  for (Entry e : {Entry::LinkToFile, Entry::DanglingLink, Entry::Fifo}) {
    const std::string where = std::string("staging file replaced by ") + entry_name(e);
    Outside outside;
    TempDir tmp;
    auto w = testing::open_writer(tmp.path(), rules);
    ASSERT_TRUE(w.writer->commit(testing::request_draft("first"), rules, w.state));
    const std::string log_before = read_file(tmp / "records.log");
    fs::remove(tmp / ".intent.intent.tmp");
    make_entry(tmp / ".intent.intent.tmp", e, outside);
    auto out = w.writer->commit(testing::request_draft("second"), rules, w.state);
    ASSERT_FALSE(out) << where;
    EXPECT_EQ(out.error().log_kind(), LogErrorKind::Io) << where;
    EXPECT_NE(out.error().message.find(refusal_words(e)), std::string::npos) << out.error().message;
    EXPECT_FALSE(w.writer->poisoned()) << where;
    EXPECT_EQ(read_file(tmp / "records.log"), log_before) << where;
    outside.expect_untouched(where);
    w.writer.reset();
    auto reopened = testing::open_writer(tmp.path(), rules);
    ASSERT_TRUE(reopened.writer) << where;
    ASSERT_TRUE(reopened.writer->commit(testing::request_draft("second"), rules, reopened.state)) << where;
    outside.expect_untouched(where);
  }
}

// Whatever happens to the name `records.log` while a writer has the file open: a commit appends
// only while the name still stands for that file; otherwise it is refused before anything is
// written (the file renamed away is not extended), and the writer is not poisoned.
TEST(LogDirectory, RecordFileRenamedOrReplacedWhileOpen) {
  const auto rules = writer_rules();
  struct Case {
    std::string_view what;
    std::function<void(const TempDir&)> act;
    bool commits;
  };
  const Case cases[] = {
      {"renamed away", [](const TempDir& d) { fs::rename(d / "records.log", d / "records.old"); }, false},
      {"removed", [](const TempDir& d) { fs::remove(d / "records.log"); }, false},
      {"replaced by a copy",
       [](const TempDir& d) {
         fs::copy_file(d / "records.log", d / "copy");
         fs::rename(d / "copy", d / "records.log");
       },
       false},
      {"replaced by a link to itself",
       [](const TempDir& d) {
         fs::rename(d / "records.log", d / "records.old");
         fs::create_symlink(d / "records.old", d / "records.log");
       },
       false},
      {"renamed away and back", [](const TempDir& d) {
         fs::rename(d / "records.log", d / "records.old");
         fs::rename(d / "records.old", d / "records.log");
       },
       true},
      {"given a second name", [](const TempDir& d) { fs::create_hard_link(d / "records.log", d / "records.bak"); },
       true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    auto w = testing::open_writer(tmp.path(), rules);
    ASSERT_TRUE(w.writer->commit(testing::request_draft("first"), rules, w.state)) << c.what;
    const std::string before = read_file(tmp / "records.log");
    c.act(tmp);
    auto out = w.writer->commit(testing::request_draft("second"), rules, w.state);
    if (c.commits) {
      ASSERT_TRUE(out) << c.what << ": " << out.error().message;
      EXPECT_EQ(w.writer->size(), 4u) << c.what;
      continue;
    }
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().log_kind(), LogErrorKind::Replaced) << c.what;
    EXPECT_EQ(out.error().message,
              "records.log is no longer the file this writer opened (renamed, removed or replaced); nothing was "
              "written; reopen the log");
    EXPECT_FALSE(w.writer->poisoned()) << c.what;
    EXPECT_EQ(w.writer->size(), 2u) << c.what;
    EXPECT_FALSE(fs::exists(tmp / ".intent")) << c.what;
    if (fs::exists(tmp / "records.old")) EXPECT_EQ(read_file(tmp / "records.old"), before) << c.what;
    // Refused every time, not only once.
    EXPECT_FALSE(w.writer->commit(testing::request_draft("third"), rules, w.state)) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::log
