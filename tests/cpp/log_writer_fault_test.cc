// A failure injected into each file operation of a commit, in turn: the writer is poisoned exactly
// when the record file may hold part of the commit, a new writer repairs the log, nothing
// acknowledged is lost, and no intent is left after the repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/log_writer.h"
#include "core/verify/replay.h"
#include "tests/cpp/fault_file_system.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using model::Record;
using testing::FaultFileSystem;
using testing::FaultKind;
using testing::FileOp;
using testing::frames_of;
using testing::open_writer;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::writer_rules;

struct Baseline {
  std::string acknowledged;        // the record file after two commits
  std::vector<Record> next_pair;   // the pair the third commit writes
  std::vector<testing::FileEvent> trace;   // the operations of the third commit
  size_t open_ops = 0;             // how many operations the open takes before it
};

// The draft of the commit that is made to fail; drafts accepted and rejected alike.
RecordDraft third_draft(int which) { return which == 0 ? testing::request_draft("third") : testing::rejected_draft("third"); }

Baseline baseline(int which) {
  const auto rules = writer_rules();
  Baseline b;
  TempDir tmp;
  {
    auto w = open_writer(tmp.path(), rules);
    EXPECT_TRUE(w.writer->commit(testing::request_draft("one"), rules, w.state));
    EXPECT_TRUE(w.writer->commit(testing::rejected_draft("two"), rules, w.state));
  }
  b.acknowledged = read_file(tmp / "records.log");
  FaultFileSystem tracer;
  auto w = open_writer(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, tracer);
  b.open_ops = tracer.trace().size();
  auto out = w.writer->commit(third_draft(which), rules, w.state);
  EXPECT_TRUE(out);
  b.trace.assign(tracer.trace().begin() + static_cast<long>(b.open_ops), tracer.trace().end());
  b.next_pair.assign(w.writer->records().end() - 2, w.writer->records().end());
  return b;
}

// The order a commit's file operations take, as recovery relies on it: the first intent is in
// place before the subject reaches the record file, the subject is on stable storage before the
// intent says so, and the Verdict is flushed before the intent goes. Four flushes in all.
TEST(LogWriterFaults, ACommitsFileOperationsComeInTheProtocolsOrder) {
  for (int which : {0, 1}) {
    const Baseline b = baseline(which);
    std::vector<std::string> steps;
    size_t flushes = 0;
    for (const testing::FileEvent& e : b.trace) {
      flushes += e.op == FileOp::Sync;
      // An intent reaches its name by a rename from the staging file, and leaves it by the rename
      // back (its inode kept for the next commit).
      if (e.op == FileOp::Rename) steps.push_back(e.file == ".intent" ? "intent removed" : "intent in place");
      if (e.op == FileOp::Sync && e.file == "records.log") steps.push_back("records.log flushed");
      if (e.op == FileOp::Write && e.file == "records.log") steps.push_back("records.log written");
    }
    // Consecutive writes of one frame count once.
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"intent in place", "records.log written", "records.log flushed",
                                               "intent in place", "records.log written", "records.log flushed",
                                               "intent removed"}))
        << (which ? "rejected draft" : "accepted draft");
    EXPECT_EQ(flushes, 4u);
  }
}

TEST(LogWriterFaults, FailureInEachFileOperationOfACommit) {
  const auto rules = writer_rules();
  for (int which : {0, 1}) {
    const Baseline b = baseline(which);
    // The commit's operations, as a fault-free run makes them: the room check, the first intent
    // (open, write, sync, rename), then the record file and everything after it.
    ASSERT_GE(b.trace.size(), 15u);
    size_t first_rename = 0;
    while (b.trace[first_rename].op != FileOp::Rename) ++first_rename;
    const std::string with_pair = b.acknowledged + frames_of(b.next_pair);

    size_t injected = 0;
    for (size_t at = 0; at < b.trace.size(); ++at) {
      for (FaultKind kind : {FaultKind::NoSpace, FaultKind::IoError, FaultKind::ShortThenFull}) {
        if (kind == FaultKind::ShortThenFull && b.trace[at].op != FileOp::Write) continue;
        const std::string where = std::to_string(at) + ": " + testing::op_name(b.trace[at].op) + " " +
                                  b.trace[at].file + " under " + testing::fault_name(kind) +
                                  (which ? " (rejected draft)" : " (accepted draft)");
        TempDir tmp;
        write_bytes(tmp / "records.log", b.acknowledged);
        FaultFileSystem faulty;
        auto w = open_writer(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, faulty);
        ASSERT_TRUE(w.writer) << where;
        ASSERT_EQ(faulty.trace().size(), b.open_ops) << where;
        faulty.fail_at(b.open_ops + at, kind);
        auto out = w.writer->commit(third_draft(which), rules, w.state);
        ASSERT_TRUE(faulty.fault_fired()) << where;
        ++injected;
        if (b.trace[at].op == FileOp::Stat && b.trace[at].file == ".intent") {
          // Looking for the intent to remove it failed: taken as already gone, the commit stands.
          ASSERT_TRUE(out) << where;
          EXPECT_FALSE(w.writer->poisoned());
          w.writer.reset();
          ASSERT_TRUE(open_writer(tmp.path(), rules).writer);
          EXPECT_EQ(read_file(tmp / "records.log"), with_pair) << where;
          EXPECT_FALSE(fs::exists(tmp / ".intent")) << where;
          continue;
        }
        ASSERT_FALSE(out) << where;
        EXPECT_EQ(out.error().log_kind(), LogErrorKind::Io) << where;
        EXPECT_TRUE(out.error().message.starts_with("I/O error: injected: ")) << out.error().message;
        const bool expect_poisoned = at > first_rename;
        EXPECT_EQ(w.writer->poisoned(), expect_poisoned) << where;

        // With the cause gone, a poisoned writer still refuses; a healthy one commits.
        faulty.clear_fault();
        const verify::DerivedState state_before = w.state.get();
        auto next = w.writer->commit(third_draft(which), rules, w.state);
        if (expect_poisoned) {
          ASSERT_FALSE(next) << where;
          EXPECT_EQ(next.error().log_kind(), LogErrorKind::Poisoned) << where;
          EXPECT_EQ(next.error().message,
                    "a commit entered its durable phase but did not finish; drop and reopen the writer");
          EXPECT_EQ(w.state.get(), state_before) << where;
        } else {
          ASSERT_TRUE(next) << where << ": " << next.error().message;
        }

        // A new writer repairs the log: the acknowledged commits are there, the interrupted one is
        // either gone or complete exactly as a commit writes it, and no intent is left.
        w.writer.reset();
        auto repaired = open_writer(tmp.path(), rules);
        ASSERT_TRUE(repaired.writer) << where;
        const std::string file = read_file(tmp / "records.log");
        if (expect_poisoned) {
          EXPECT_TRUE(file == b.acknowledged || file == with_pair) << where << ": " << file.size() << " bytes";
        } else {
          EXPECT_EQ(file, with_pair) << where;
        }
        EXPECT_FALSE(fs::exists(tmp / ".intent")) << where;
        const verify::ReplayOutcome outcome = verify::replay(repaired.writer->records(), rules);
        EXPECT_FALSE(outcome.failed) << where;
        ASSERT_TRUE(repaired.writer->commit(testing::request_draft("after repair"), rules, repaired.state)) << where;
      }
    }
    EXPECT_GE(injected, 2 * b.trace.size());
  }
}

// A failure of a flush of the record file after the subject was written: the frame is in the file
// but not known to be on stable storage; the reopened log completes the pair.
TEST(LogWriterFaults, FailedFlushOfTheSubjectIsCompletedAtReopen) {
  const auto rules = writer_rules();
  const Baseline b = baseline(0);
  size_t subject_sync = 0;
  for (size_t i = 0; i < b.trace.size(); ++i) {
    if (b.trace[i].op == FileOp::Sync && b.trace[i].file == "records.log") {
      subject_sync = i;
      break;
    }
  }
  ASSERT_NE(subject_sync, 0u);
  TempDir tmp;
  write_bytes(tmp / "records.log", b.acknowledged);
  FaultFileSystem faulty;
  auto w = open_writer(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, faulty);
  faulty.fail_at(b.open_ops + subject_sync, FaultKind::IoError);
  ASSERT_FALSE(w.writer->commit(third_draft(0), rules, w.state));
  EXPECT_TRUE(w.writer->poisoned());
  EXPECT_TRUE(fs::exists(tmp / ".intent"));
  w.writer.reset();
  auto repaired = open_writer(tmp.path(), rules);
  ASSERT_TRUE(repaired.writer);
  EXPECT_EQ(read_file(tmp / "records.log"), b.acknowledged + frames_of(b.next_pair));
  EXPECT_FALSE(fs::exists(tmp / ".intent"));
}

}  // namespace
}  // namespace quillmar::log
