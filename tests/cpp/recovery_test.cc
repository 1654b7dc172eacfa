#include "core/log/commit_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>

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
using testing::frames_of;
using testing::open_writer;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::writer_rules;

// A log of three commits, made normally: accepted, rejected, accepted with a ref to the first.
std::vector<Record> normal_log(const verify::VerifierRules& rules) {
  TempDir tmp;
  auto w = open_writer(tmp.path(), rules);
  EXPECT_TRUE(w.writer);
  if (!w.writer) return {};
  auto a = w.writer->commit(testing::request_draft("a"), rules, w.state);
  EXPECT_TRUE(w.writer->commit(testing::rejected_draft("b"), rules, w.state));
  EXPECT_TRUE(w.writer->commit(testing::requirement_draft(a->id, "k"), rules, w.state));
  return {w.writer->records().begin(), w.writer->records().end()};
}

std::vector<Record> prefix(const std::vector<Record>& records, size_t n) { return {records.begin(), records.begin() + n}; }

void expect_replays(std::span<const Record> records, const verify::VerifierRules& rules) {
  const verify::ReplayOutcome outcome = verify::replay(records, rules);
  EXPECT_FALSE(outcome.failed) << (outcome.reason ? json::name(*outcome.reason) : "no reason");
}

// A subject whose Verdict never reached the file gets, at open, the very Verdict the commit would
// have written, accepted or rejected; a second open has nothing to do.
TEST(Recovery, TrailingSubjectGetsTheVerdictACommitWouldHaveWritten) {
  const auto rules = writer_rules();
  const std::vector<Record> log = normal_log(rules);
  ASSERT_EQ(log.size(), 6u);
  for (size_t pair = 0; pair < 3; ++pair) {
    TempDir tmp;
    write_bytes(tmp / "records.log", frames_of(prefix(log, 2 * pair + 1)));
    write_bytes(tmp / ".intent", "{}");
    {
      auto w = open_writer(tmp.path(), rules);
      ASSERT_TRUE(w.writer) << "pair " << pair;
      EXPECT_EQ(w.writer->size(), 2 * pair + 2);
      EXPECT_EQ(w.writer->next_time(), 2 * pair + 3);
    }
    const std::string repaired = read_file(tmp / "records.log");
    EXPECT_EQ(repaired, frames_of(prefix(log, 2 * pair + 2))) << "pair " << pair;
    EXPECT_FALSE(fs::exists(tmp / ".intent"));
    auto again = open_writer(tmp.path(), rules);
    ASSERT_TRUE(again.writer);
    EXPECT_EQ(read_file(tmp / "records.log"), repaired);
    expect_replays(again.writer->records(), rules);
  }
}

// Every state a crash can leave in the last two frames: cut after each of their bytes, the log
// opens, keeps every complete pair, and a complete trailing subject gets its Verdict.
TEST(Recovery, TruncatedAfterEachByteOfTheLastTwoFrames) {
  const auto rules = writer_rules();
  const std::vector<Record> log = normal_log(rules);
  const std::string whole = frames_of(log);
  const std::string before_last_pair = frames_of(prefix(log, 4));
  const std::string through_subject = frames_of(prefix(log, 5));
  testing::FaultFileSystem no_flush;
  no_flush.skip_flushes();
  for (size_t cut = before_last_pair.size(); cut <= whole.size(); ++cut) {
    TempDir tmp(TempDir::Where::Memory);
    write_bytes(tmp / "records.log", std::string_view(whole).substr(0, cut));
    auto w = open_writer(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, no_flush);
    ASSERT_TRUE(w.writer) << "cut at " << cut;
    // Before the subject frame is complete the commit is lost as if never made; from then on the
    // pair is complete, byte for byte as the commit wrote it.
    const std::string& expected = cut < through_subject.size() ? before_last_pair : whole;
    EXPECT_EQ(read_file(tmp / "records.log"), expected) << "cut at " << cut;
    EXPECT_EQ(w.writer->size() % 2, 0u);
    expect_replays(w.writer->records(), rules);
    // And the next commit follows on.
    EXPECT_TRUE(w.writer->commit(testing::request_draft("next"), rules, w.state)) << "cut at " << cut;
  }
}

TEST(Recovery, LeftoverIntentIsDeletedAndTheLogUnchanged) {
  const auto rules = writer_rules();
  const std::vector<Record> log = normal_log(rules);
  for (std::string_view leftover : {".intent", ".intent.intent.tmp"}) {
    TempDir tmp;
    write_bytes(tmp / "records.log", frames_of(log));
    write_bytes(tmp / leftover, "{\"subject_id\":[1],\"written\":true} and some junk");
    auto w = open_writer(tmp.path(), rules);
    ASSERT_TRUE(w.writer) << leftover;
    EXPECT_EQ(read_file(tmp / "records.log"), frames_of(log));
    EXPECT_FALSE(fs::exists(tmp / ".intent")) << leftover;
    // A leftover staging file does not disturb the next commit either.
    ASSERT_TRUE(w.writer->commit(testing::request_draft("next"), rules, w.state)) << leftover;
    EXPECT_FALSE(fs::exists(tmp / ".intent"));
  }
}

TEST(Recovery, TrailingSubjectAtTheLastTimeCannotBeCompleted) {
  const auto rules = writer_rules();
  const std::vector<Record> log = normal_log(rules);
  // The subject's time has no canonical form, so its frame is written by hand.
  std::string json = testing::stored_json(log[0]);
  const std::string from = "\"time\":1}";
  ASSERT_TRUE(json.ends_with(from));
  json.replace(json.size() - from.size(), from.size(), "\"time\":18446744073709551615}");
  TempDir tmp;
  write_bytes(tmp / "records.log", testing::frame_of(json));
  auto opened = LogWriter::open(tmp.path(), rules);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().log_kind(), LogErrorKind::TimeExhausted);
  EXPECT_EQ(opened.error().message, "logical time counter exhausted; log accepts no further commits");
  EXPECT_EQ(read_file(tmp / "records.log"), testing::frame_of(json));
}

// A failure while removing the leftover intent fails the open; the log is already repaired, and
// the next open succeeds.
TEST(Recovery, FailureToRemoveTheIntentFailsTheOpenOnly) {
  const auto rules = writer_rules();
  const std::vector<Record> log = normal_log(rules);
  TempDir tmp;
  write_bytes(tmp / "records.log", frames_of(prefix(log, 5)));
  write_bytes(tmp / ".intent", "x");
  testing::FaultFileSystem probe;
  {
    TempDir dry;
    write_bytes(dry / "records.log", frames_of(prefix(log, 5)));
    write_bytes(dry / ".intent", "x");
    ASSERT_TRUE(LogWriter::open(dry.path(), rules, DEFAULT_MAX_LOG_BYTES, probe));
  }
  // The removal is the operation after the look at the intent.
  size_t remove_at = 0;
  for (size_t i = 0; i + 1 < probe.trace().size(); ++i) {
    if (probe.trace()[i].op == testing::FileOp::Stat && probe.trace()[i].file == ".intent") remove_at = i + 1;
  }
  ASSERT_NE(remove_at, 0u);
  testing::FaultFileSystem faulty;
  faulty.fail_at(remove_at, testing::FaultKind::IoError);
  auto opened = LogWriter::open(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, faulty);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Io);
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of(log));  // repaired and flushed already
  EXPECT_TRUE(fs::exists(tmp / ".intent"));
  auto w = open_writer(tmp.path(), rules);
  ASSERT_TRUE(w.writer);
  EXPECT_EQ(w.writer->size(), log.size());
  EXPECT_FALSE(fs::exists(tmp / ".intent"));
}

}  // namespace
}  // namespace quillmar::log
