/*
 * Tests for read_log_snapshot, which reads a log directory while a writer may hold its lock,
 * without taking that lock or changing any file. written_log builds a log through a writer with
 * three commits of two records each, and listing captures the sorted directory names before and
 * after a read to show nothing was added or removed. One test covers a last commit torn at every
 * byte offset. Another checks that each failure maps to its error kind and code.
 */
#include "core/log/log_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log/log_writer.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using model::Record;
using testing::frames_of;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::writer_rules;

// Returns the writer's six records, or an empty vector when the writer fails to open. The third
// draft refers to the first commit's id.
std::vector<Record> written_log(const fs::path& dir) {
  const auto rules = writer_rules();
  auto w = testing::open_writer(dir, rules);
  EXPECT_TRUE(w.writer);
  if (!w.writer) return {};
  auto a = w.writer->commit(testing::request_draft("a"), rules, w.state);
  EXPECT_TRUE(w.writer->commit(testing::rejected_draft("b"), rules, w.state));
  EXPECT_TRUE(w.writer->commit(testing::requirement_draft(a->id, "k"), rules, w.state));
  return {w.writer->records().begin(), w.writer->records().end()};
}

// Names are sorted so that comparisons do not depend on directory iteration order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A log a writer holds open can be looked at: no lock is needed, and nothing changes on disk.
TEST(LogSnapshot, ReadsALogInUseWithoutTouchingIt) {
  TempDir tmp;
  const auto rules = writer_rules();
  const std::vector<Record> records = written_log(tmp.path());
  // The writer from written_log is gone by now, so this open succeeds and holds the lock for the
  // whole read.
  auto w = LogWriter::open(tmp.path(), rules);  // holds the lock
  ASSERT_TRUE(w);
  const auto before = listing(tmp.path());
  auto snap = read_log_snapshot(posix_file_system(), tmp.path());
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_TRUE(std::ranges::equal(snap->records, records));
  EXPECT_FALSE(snap->torn_tail);
  EXPECT_FALSE(snap->subject_in_flight);
  EXPECT_EQ(listing(tmp.path()), before);
}

// Whatever the last two frames hold, cut after any of their bytes: the complete pairs, and the
// file exactly as it was.
TEST(LogSnapshot, TornOrUnfinishedLastCommitIsLeftOut) {
  TempDir source;
  const std::vector<Record> records = written_log(source.path());
  const std::string whole = frames_of(records);
  const std::string four = frames_of({records.begin(), records.begin() + 4});
  const std::string five = frames_of({records.begin(), records.begin() + 5});
  // Cuts run from the end of the second commit's pair (4 records) to the end of the file. At
  // five.size() the fifth record is whole but its partner is not.
  for (size_t cut = four.size(); cut <= whole.size(); ++cut) {
    TempDir tmp(TempDir::Where::Memory);
    const std::string bytes = whole.substr(0, cut);
    write_bytes(tmp / "records.log", bytes);
    auto snap = read_log_snapshot(posix_file_system(), tmp.path());
    ASSERT_TRUE(snap) << cut;
    // Only the full file yields the third pair. Any shorter cut, even one exactly at five.size(),
    // yields the first two pairs.
    const size_t expected = cut == whole.size() ? 6 : 4;
    EXPECT_EQ(snap->records.size(), expected) << cut;
    EXPECT_TRUE(std::ranges::equal(snap->records, std::span(records).first(expected))) << cut;
    // A tail is torn only when the cut falls inside a frame. The three frame boundaries in range
    // give false.
    EXPECT_EQ(snap->torn_tail, cut != four.size() && cut != five.size() && cut != whole.size()) << cut;
    // True once the fifth record is complete and the sixth is not.
    EXPECT_EQ(snap->subject_in_flight, cut >= five.size() && cut < whole.size()) << cut;
    EXPECT_EQ(read_file(tmp / "records.log"), bytes);
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"records.log"});
  }
}

TEST(LogSnapshot, Failures) {
  TempDir tmp;
  struct Case {
    std::string_view what;
    fs::path dir;
    uint64_t limit;
    LogErrorKind kind;
    ErrorCode code;  // a missing file is the file system's failure; a frame that is not a record is the log's
  };
  // One valid frame, then a complete frame whose payload "{}" is not a record. This is reported as
  // Corrupt under the Io kind.
  write_bytes(tmp / "records.log", frames_of({testing::record_at(1)}) + testing::frame_of("{}"));
  fs::create_directories(tmp / "big");
  // 101 spaces against a limit of 100. The result must be LogTooLarge, not a framing error, so the
  // size is judged before the content.
  write_bytes(tmp / "big" / "records.log", std::string(101, ' '));
  fs::create_directories(tmp / "empty-dir");
  const Case cases[] = {
      {"no such directory", tmp / "missing", DEFAULT_MAX_LOG_BYTES, LogErrorKind::Io, ErrorCode::Io},
      {"a directory without a record file", tmp / "empty-dir", DEFAULT_MAX_LOG_BYTES, LogErrorKind::Io, ErrorCode::Io},
      {"over the limit", tmp / "big", 100, LogErrorKind::LogTooLarge, ErrorCode::Refused},
      {"a frame that is not a record", tmp.path(), DEFAULT_MAX_LOG_BYTES, LogErrorKind::Io, ErrorCode::Corrupt},
  };
  for (const Case& c : cases) {
    auto snap = read_log_snapshot(posix_file_system(), c.dir, c.limit);
    ASSERT_FALSE(snap) << c.what;
    EXPECT_EQ(snap.error().log_kind(), c.kind) << c.what;
    EXPECT_EQ(snap.error().code, c.code) << c.what;
  }
  // A failed read creates neither the missing directory nor a record file in the empty one.
  EXPECT_FALSE(fs::exists(tmp / "missing"));
  EXPECT_EQ(listing(tmp / "empty-dir"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmar::log
