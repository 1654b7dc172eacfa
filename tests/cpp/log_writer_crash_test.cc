// Crashes at random moments and a second process on the same directory. A child process commits
// in a loop and reports each acknowledged commit on a pipe; it is killed at a random moment, and
// the parent reopens the log: it must replay and hold every acknowledged commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "core/log/log_writer.h"
#include "core/verify/replay.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writer_rules;

bool write_fully(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Commits per child at most, so that on a fast disk the log stays small enough to reopen quickly.
constexpr uint64_t kMaxCommitsPerChild = 30;

// The child: open, then commit until killed, writing each acknowledged subject id to `fd`.
[[noreturn]] void commit_forever(const fs::path& dir, int fd, uint64_t seed) {
  const auto rules = writer_rules();
  auto opened = LogWriter::open(dir, rules);
  if (!opened) ::_exit(3);
  auto state = opened->initial_state(rules);
  if (!state) ::_exit(4);
  for (uint64_t i = 0;; ++i) {
    if (i == kMaxCommitsPerChild) {
      for (;;) ::pause();  // waits for its kill like the others
    }
    const std::string objective = std::to_string(seed) + "/" + std::to_string(i);
    auto out = opened->commit(i % 3 == 2 ? testing::rejected_draft(objective) : testing::request_draft(objective), rules,
                              *state);
    if (!out) ::_exit(5);
    if (!write_fully(fd, out->id.data(), out->id.size())) ::_exit(6);
  }
}

TEST(LogWriterCrash, KilledAtRandomMomentsLosesNothingAcknowledged) {
  constexpr int kKills = 300;
  // Rounds on one directory before the next starts afresh: each round reopens the log twice, and
  // a log that kept growing would make the late rounds slow.
  constexpr int kRoundsPerLog = 30;
  const auto rules = writer_rules();
  std::mt19937_64 rng(20240611);
  std::optional<TempDir> dir;
  std::vector<Digest32> acknowledged;  // of the current directory
  size_t total_acknowledged = 0;
  int interrupted = 0;
  // About how long a commit takes on this disk, learnt as the test goes: the kills are spread over
  // the moments of a commit whatever the disk's speed.
  double commit_micros = 1000;
  for (int round = 0; round < kKills; ++round) {
    if (round % kRoundsPerLog == 0) {
      dir.reset();
      dir.emplace();
      acknowledged.clear();
    }
    const TempDir& tmp = *dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      commit_forever(tmp.path(), fds[1], static_cast<uint64_t>(round));
    }
    ::close(fds[1]);
    // Let the child acknowledge a few commits (none, sometimes), then kill it at a random moment
    // within about the next two commits.
    const size_t wait_for = rng() % 3;
    std::string reported;
    char buf[4096];
    while (reported.size() < 32 * wait_for) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      reported.append(buf, static_cast<size_t>(n));
    }
    if (wait_for > 0) {
      const double per_commit =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count() / (wait_for + 1);
      commit_micros = 0.8 * commit_micros + 0.2 * per_commit;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (1 + static_cast<uint64_t>(2 * commit_micros))));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child stopped by itself, status "
                                     << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // Every id the child reported; a partial id at the end was never acknowledged.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ASSERT_GE(reported.size(), 32 * wait_for);
    for (size_t p = 0; p + 32 <= reported.size(); p += 32) {
      Digest32 id;
      std::memcpy(id.data(), reported.data() + p, 32);
      acknowledged.push_back(id);
      ++total_acknowledged;
    }

    // A commit was in flight when the kill came: its intent is still there.
    interrupted += fs::exists(tmp / ".intent");
    // The open replays the whole log (and fails on a log that does not replay).
    auto reopened = LogWriter::open(tmp.path(), rules);
    ASSERT_TRUE(reopened) << "round " << round << ": " << reopened.error().message;
    const auto records = reopened->records();
    ASSERT_EQ(records.size() % 2, 0u) << "round " << round;
    for (const Digest32& id : acknowledged) {
      const model::Record* r = reopened->find(id);
      ASSERT_NE(r, nullptr) << "round " << round << ": an acknowledged commit is missing";
      const size_t pos = static_cast<size_t>(r - records.data());
      ASSERT_LT(pos + 1, records.size());
      EXPECT_EQ(records[pos + 1].kind, model::RecordKind::Verdict);
      EXPECT_EQ(records[pos + 1].refs.front().target, id);
    }
    EXPECT_FALSE(fs::exists(tmp / ".intent"));
  }  // the parent's writer is closed before the next child is forked
  // The kills fell at many moments: between commits, and inside commits in flight.
  EXPECT_GT(interrupted, kKills / 10);
  EXPECT_LT(interrupted, kKills);
  std::cout << "[          ] " << total_acknowledged << " acknowledged commits, " << interrupted
            << " commits in flight over " << kKills << " kills; about " << static_cast<int>(commit_micros)
            << " us per commit\n";
}

// A second process on the same directory fails at once; the directory is free again when the
// first writer is dropped (its process still running) or when its process dies.
TEST(LogWriterCrash, SecondProcessIsLockedOutUntilTheWriterGoes) {
  const auto rules = writer_rules();
  for (bool kill_it : {false, true}) {
    TempDir tmp;
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::optional<LogWriter> writer;
      if (auto opened = LogWriter::open(tmp.path(), rules)) writer.emplace(std::move(*opened));
      char c = writer ? 'y' : 'n';
      (void)!::write(from_child[1], &c, 1);
      (void)!::read(to_child[0], &c, 1);  // told to drop the writer
      writer.reset();
      (void)!::write(from_child[1], "d", 1);
      (void)!::read(to_child[0], &c, 1);  // told to exit
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const auto started = std::chrono::steady_clock::now();
    auto second = LogWriter::open(tmp.path(), rules);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));  // no waiting for the lock
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().log_kind(), LogErrorKind::Locked);
    EXPECT_EQ(second.error().message, "log is already locked by another writer");
    if (kill_it) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
      EXPECT_TRUE(LogWriter::open(tmp.path(), rules)) << "after the process died";
    } else {
      ASSERT_EQ(::write(to_child[1], "x", 1), 1);
      ASSERT_EQ(::read(from_child[0], &c, 1), 1);
      ASSERT_EQ(c, 'd');
      EXPECT_TRUE(LogWriter::open(tmp.path(), rules)) << "after the writer was dropped";
      ASSERT_EQ(::write(to_child[1], "x", 1), 1);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    }
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
  }
}

// A child forked after the open inherits the writer, its handles and with them the directory
// lock. It must not commit: parent and child would each append from their own idea of the log,
// and the log would stop replaying. Every commit in the child is refused, and nothing reaches the
// file; a second writer in the child is locked out like any other. The parent goes on.
TEST(LogWriterCrash, WriterRefusesEveryCommitInAForkedChild) {
  const auto rules = writer_rules();
  TempDir tmp;
  auto w = testing::open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer->commit(testing::request_draft("parent 1"), rules, w.state));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::string report;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto out = w.writer->commit(testing::request_draft("child"), rules, w.state);
      report += out ? std::string("committed") : out.error().message;
      report += out || out.error().log_kind() != LogErrorKind::WrongProcess ? " (wrong kind)\n" : "\n";
    }
    auto second = LogWriter::open(tmp.path(), rules);
    report += second ? std::string("opened") : second.error().message;
    (void)write_fully(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[1024];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string refused = "this writer was opened by process " + std::to_string(::getpid()) +
                              " and cannot be used in process " + std::to_string(child) +
                              "; open a new writer in this process\n";
  EXPECT_EQ(report, refused + refused + "log is already locked by another writer");

  EXPECT_EQ(w.writer->size(), 2u);
  ASSERT_TRUE(w.writer->commit(testing::request_draft("parent 2"), rules, w.state));
  w.writer.reset();
  auto reopened = LogWriter::open(tmp.path(), rules);
  ASSERT_TRUE(reopened) << reopened.error().message;
  ASSERT_EQ(reopened->size(), 4u);
  EXPECT_FALSE(verify::replay(reopened->records(), rules).failed);
}

// No handle of a writer survives an exec: a program started by the writer's process does not get
// the lock, the record file or the directory.
TEST(LogWriterCrash, EveryHandleClosesOnExec) {
  const auto rules = writer_rules();
  TempDir tmp;
  auto w = testing::open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer->commit(testing::request_draft("one"), rules, w.state));
  size_t into_the_log = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with(tmp.path().string())) continue;
    ++into_the_log;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0) << target;
    EXPECT_TRUE(flags & FD_CLOEXEC) << target;
  }
  EXPECT_EQ(into_the_log, 3u);  // the directory, .lock and records.log
}

}  // namespace
}  // namespace quillmar::log
