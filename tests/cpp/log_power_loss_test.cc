// The commit protocol through a power loss at every step. A log is made in a directory that does
// not exist yet, committed to, closed, reopened and committed to again, on a file system that keeps
// only what was flushed (file bytes and directory entries alike). Wherever the power goes, the
// next open succeeds and holds every commit that was acknowledged before, each with its Verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log/log_writer.h"
#include "core/verify/replay.h"
#include "tests/cpp/power_loss_file_system.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using testing::PowerLossFileSystem;
using testing::writer_rules;

const fs::path kLogDir = "/srv/agents/run-7/log";  // none of it exists at first

// Two sessions on one log, three commits then two, accepted and rejected drafts mixed. Stops at
// the first failure (the power is gone). Every acknowledged subject id goes to `acknowledged`.
void sessions(PowerLossFileSystem& files, std::vector<Digest32>& acknowledged) {
  const auto rules = writer_rules();
  int n = 0;
  for (int commits : {3, 2}) {
    auto opened = LogWriter::open(kLogDir, rules, DEFAULT_MAX_LOG_BYTES, files);
    if (!opened) return;
    auto state = opened->initial_state(rules);
    if (!state) return;
    for (int i = 0; i < commits; ++i, ++n) {
      const std::string objective = "step " + std::to_string(n);
      auto out = opened->commit(n % 3 == 1 ? testing::rejected_draft(objective) : testing::request_draft(objective),
                                rules, *state);
      if (!out) return;
      acknowledged.push_back(out->id);
    }
  }
}

TEST(LogPowerLoss, NothingAcknowledgedIsLostWhereverThePowerGoes) {
  const auto rules = writer_rules();
  uint64_t total_steps = 0;
  {
    PowerLossFileSystem files;
    std::vector<Digest32> acknowledged;
    sessions(files, acknowledged);
    ASSERT_EQ(acknowledged.size(), 5u);
    total_steps = files.steps();
  }
  ASSERT_GT(total_steps, 50u);
  size_t lost_power_with_commits_acknowledged = 0;
  for (uint64_t at = 0; at <= total_steps; ++at) {
    const std::string where = "power lost at step " + std::to_string(at) + " of " + std::to_string(total_steps);
    PowerLossFileSystem files;
    files.lose_power_at(at);
    std::vector<Digest32> acknowledged;
    sessions(files, acknowledged);
    ASSERT_EQ(files.powered(), at == total_steps) << where;
    lost_power_with_commits_acknowledged += !acknowledged.empty() && at < total_steps;
    files.restore_power();

    auto reopened = LogWriter::open(kLogDir, rules, DEFAULT_MAX_LOG_BYTES, files);
    ASSERT_TRUE(reopened) << where << ": " << reopened.error().message;
    const auto records = reopened->records();
    ASSERT_EQ(records.size() % 2, 0u) << where;
    ASSERT_FALSE(verify::replay(records, rules).failed) << where;
    // Every acknowledged commit, in order, each followed by its Verdict; at most one more commit,
    // the one in flight, which recovery may have completed.
    ASSERT_LE(acknowledged.size() * 2, records.size()) << where;
    ASSERT_LE(records.size(), acknowledged.size() * 2 + 2) << where;
    for (size_t i = 0; i < acknowledged.size(); ++i) {
      EXPECT_EQ(records[2 * i].id, acknowledged[i]) << where << ", commit " << i;
      EXPECT_EQ(records[2 * i + 1].kind, model::RecordKind::Verdict) << where;
    }
    // Nothing but the log's own files, and no intent once recovery has run.
    for (const std::string& name : files.names(kLogDir)) {
      EXPECT_TRUE(name == ".lock" || name == "records.log" || name == ".intent.intent.tmp") << where << ": " << name;
    }
    // The log goes on from there.
    auto state = reopened->initial_state(rules);
    ASSERT_TRUE(state) << where;
    ASSERT_TRUE(reopened->commit(testing::request_draft("after the power came back"), rules, *state)) << where;
  }
  // The power went in the middle of the sessions, not only before the first acknowledgement.
  EXPECT_GT(lost_power_with_commits_acknowledged, total_steps / 2);
}

// What the protocol costs in flushes: the directory when the log is opened (its files' names),
// four file flushes a commit and no directory flush.
TEST(LogPowerLoss, FourFileFlushesACommitAndNoDirectoryFlush) {
  const auto rules = writer_rules();
  PowerLossFileSystem files;
  auto opened = LogWriter::open(kLogDir, rules, DEFAULT_MAX_LOG_BYTES, files);
  ASSERT_TRUE(opened);
  // Four directories made, each flushed into its parent, and the log directory itself.
  EXPECT_EQ(files.directory_flushes(), 5u);
  auto state = opened->initial_state(rules);
  ASSERT_TRUE(state);
  for (int i = 0; i < 3; ++i) {
    const uint64_t file_flushes = files.file_flushes(), directory_flushes = files.directory_flushes();
    ASSERT_TRUE(opened->commit(testing::request_draft("commit " + std::to_string(i)), rules, *state));
    EXPECT_EQ(files.file_flushes() - file_flushes, 4u) << "commit " << i;
    EXPECT_EQ(files.directory_flushes() - directory_flushes, 0u) << "commit " << i;
  }
}

}  // namespace
}  // namespace quillmar::log
