#include "core/log/commit_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cpp/fault_file_system.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using model::Record;
using testing::FaultFileSystem;
using testing::FaultKind;
using testing::FileOp;
using testing::frames_of;
using testing::read_file;
using testing::record_at;
using testing::TempDir;

struct Pair {
  Record subject = record_at(3);
  Record verdict = record_at(4);
  EncodedFrame subject_frame = *encode_frame(subject);
  EncodedFrame verdict_frame = *encode_frame(verdict);
};

TEST(DurableCommit, WritesThePairAndLeavesNoIntent) {
  TempDir tmp;
  FaultFileSystem files;
  auto opened = LogStore::open(files, tmp.path());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->store.append(record_at(1)));
  ASSERT_TRUE(opened->store.append(record_at(2)));
  const size_t start = files.trace().size();
  Pair p;
  bool poisoned = false;
  ASSERT_TRUE(run_durable_phase(opened->store, p.subject, p.subject_frame, p.verdict, p.verdict_frame, poisoned));
  EXPECT_TRUE(poisoned);  // cleared by the writer, not here
  EXPECT_EQ(opened->store.size(), 4u);
  EXPECT_EQ(opened->store.position(p.subject.id), 2u);
  EXPECT_EQ(opened->store.position(p.verdict.id), 3u);
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of({record_at(1), record_at(2), p.subject, p.verdict}));
  EXPECT_FALSE(fs::exists(tmp / ".intent"));
  // Four flushes: two intents, two frames.
  size_t syncs = 0;
  for (size_t i = start; i < files.trace().size(); ++i) syncs += files.trace()[i].op == FileOp::Sync;
  EXPECT_EQ(syncs, 4u);
}

// A failure at each file operation of the phase: the writer is poisoned exactly when the record
// file may already hold part of the commit, and the file holds a prefix of the pair.
TEST(DurableCommit, FailureAtEachOperation) {
  Pair p;
  FaultFileSystem tracer;
  TempDir probe;
  size_t start = 0;
  {
    auto opened = LogStore::open(tracer, probe.path());
    ASSERT_TRUE(opened);
    start = tracer.trace().size();
    bool poisoned = false;
    ASSERT_TRUE(run_durable_phase(opened->store, p.subject, p.subject_frame, p.verdict, p.verdict_frame, poisoned));
  }
  const auto trace = tracer.trace();
  // The first intent is in place at its rename; every operation after it may touch the record file.
  size_t first_rename = start;
  while (trace[first_rename].op != FileOp::Rename) ++first_rename;

  for (size_t at = start; at < trace.size(); ++at) {
    for (FaultKind kind : {FaultKind::NoSpace, FaultKind::IoError, FaultKind::ShortThenFull}) {
      if (kind == FaultKind::ShortThenFull && trace[at].op != FileOp::Write) continue;
      const std::string where = std::to_string(at - start) + ": " + testing::op_name(trace[at].op) + " " +
                                trace[at].file + " under " + testing::fault_name(kind);
      TempDir tmp;
      FaultFileSystem faulty;
      faulty.fail_at(at, kind);
      auto opened = LogStore::open(faulty, tmp.path());
      ASSERT_TRUE(opened);
      bool poisoned = false;
      auto st = run_durable_phase(opened->store, p.subject, p.subject_frame, p.verdict, p.verdict_frame, poisoned);
      if (trace[at].op == FileOp::Stat) {
        // An intent whose metadata cannot be read counts as gone: the pair is complete, and the
        // marker is left for the next open to remove.
        ASSERT_TRUE(st) << where;
        EXPECT_EQ(opened->store.size(), 2u);
        EXPECT_TRUE(fs::exists(tmp / ".intent"));
        continue;
      }
      ASSERT_FALSE(st) << where;
      EXPECT_EQ(st.error().log_kind(), LogErrorKind::Io) << where;
      EXPECT_EQ(poisoned, at > first_rename) << where;
      // In memory only what was fully written and flushed.
      EXPECT_LE(opened->store.size(), 2u) << where;
      // On disk a prefix of the two frames.
      const std::string whole = frames_of({p.subject, p.verdict});
      const std::string file = read_file(tmp / "records.log");
      EXPECT_EQ(whole.substr(0, file.size()), file) << where;
      if (!poisoned) {
        EXPECT_TRUE(file.empty()) << where;
      }
      opened = std::unexpected(Error{ErrorCode::Io, "closed"});  // releases the directory
      auto again = LogStore::open(posix_file_system(), tmp.path());
      ASSERT_TRUE(again) << where;
      for (size_t i = 0; i < again->store.size(); ++i) {
        EXPECT_EQ(again->store.records()[i], i == 0 ? p.subject : p.verdict) << where;
      }
    }
  }
}

TEST(DurableCommit, FailedFirstIntentLeavesTheWriterUsable) {
  TempDir tmp;
  FaultFileSystem faulty;
  auto opened = LogStore::open(faulty, tmp.path());
  ASSERT_TRUE(opened);
  faulty.fail_at(faulty.trace().size(), FaultKind::NoSpace);  // opening the staging file
  Pair p;
  bool poisoned = false;
  ASSERT_FALSE(run_durable_phase(opened->store, p.subject, p.subject_frame, p.verdict, p.verdict_frame, poisoned));
  EXPECT_FALSE(poisoned);
  EXPECT_EQ(opened->store.size(), 0u);
  ASSERT_TRUE(run_durable_phase(opened->store, p.subject, p.subject_frame, p.verdict, p.verdict_frame, poisoned));
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of({p.subject, p.verdict}));
}

}  // namespace
}  // namespace quillmar::log
