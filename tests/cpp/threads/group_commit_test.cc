// Group commit under real threads: commits staged by many threads, each waiting for its own records
// to be durable while one of them writes the group. Everything a caller was told is committed is
// in the log, once, in the order it was judged; a power loss anywhere loses nothing acknowledged;
// a group that cannot be written fails every commit in it and behind it, and leaves the log and
// the writer as the failure allows. Built also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/group_commit.h"
#include "core/log/log_writer.h"
#include "core/verify/replay.h"
#include "tests/cpp/fault_file_system.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/power_loss_file_system.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using testing::PowerLossFileSystem;
using testing::TempDir;
using testing::writer_rules;

// One log shared by threads as a shared Writer shares it: a mutex around judging, reading and
// the accounting of groups, none around the writing of a group.
struct SharedLog {
  SharedLog(LogWriter opened, verify::VerifierRules rules) : log(std::move(opened)), rules(std::move(rules)) {
    auto initial = log.initial_state(this->rules);
    EXPECT_TRUE(initial);
    if (initial) state = std::move(*initial);
  }

  struct Committed {
    CommitOutcome outcome;
    uint64_t sequence = 0;  // the order of judgement
  };

  Result<Committed> commit(const RecordDraft& draft) {
    std::unique_lock<std::mutex> lock(mutex);
    auto staged = log.stage(draft, rules, state);
    if (!staged) return std::unexpected(staged.error());
    const GroupCommit::Ticket ticket = group.enqueue();
    if (auto st = group.wait(ticket, log, state, lock, [&] { return log.batch_depth() == 0; }); !st) {
      return std::unexpected(st.error());
    }
    return Committed{staged->outcome, ticket.sequence};
  }

  std::mutex mutex;
  LogWriter log;
  verify::VerifierRules rules;
  TrackedState state;
  GroupCommit group;
};

// `threads` threads committing `each` drafts each (every third one rejected); stops a thread at
// its first failure. The acknowledged commits by id.
std::map<Digest32, SharedLog::Committed> run_threads(SharedLog& shared, int threads, int each,
                                                      std::atomic<int>* failures = nullptr) {
  std::mutex out_mutex;
  std::map<Digest32, SharedLog::Committed> acknowledged;
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k) {
    workers.emplace_back([&, k] {
      for (int i = 0; i < each; ++i) {
        const std::string objective = "thread " + std::to_string(k) + " commit " + std::to_string(i);
        auto out = shared.commit(i % 3 == 2 ? testing::rejected_draft(objective) : testing::request_draft(objective));
        if (!out) {
          if (failures) ++*failures;
          return;
        }
        std::lock_guard<std::mutex> guard(out_mutex);
        acknowledged.emplace(out->outcome.id, *out);
      }
    });
  }
  for (auto& w : workers) w.join();
  return acknowledged;
}

// Every acknowledged commit is in `records` once, followed by its Verdict, in the order of
// judgement.
void expect_holds(std::span<const model::Record> records, const std::map<Digest32, SharedLog::Committed>& acknowledged,
                  const std::string& where) {
  std::map<Digest32, size_t> position;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_TRUE(position.emplace(records[i].id, i).second) << where << ": a record twice";
  }
  std::vector<std::pair<uint64_t, size_t>> order;
  for (const auto& [id, committed] : acknowledged) {
    auto it = position.find(id);
    ASSERT_NE(it, position.end()) << where << ": an acknowledged commit is missing";
    ASSERT_LT(it->second + 1, records.size()) << where;
    EXPECT_EQ(records[it->second + 1].kind, model::RecordKind::Verdict) << where;
    order.emplace_back(committed.sequence, it->second);
  }
  std::sort(order.begin(), order.end());
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1].second, order[i].second) << where;
}

TEST(GroupCommit, EightThreadsCommitEverythingOnceInTheOrderOfJudgement) {
  const auto rules = writer_rules();
  TempDir tmp;
  std::map<Digest32, SharedLog::Committed> acknowledged;
  uint64_t groups = 0;
  {
    auto opened = LogWriter::open(tmp.path(), rules);
    ASSERT_TRUE(opened) << opened.error().message;
    SharedLog shared(std::move(*opened), rules);
    acknowledged = run_threads(shared, 8, 20);
    groups = shared.group.groups();
    EXPECT_EQ(shared.log.durable_size(), shared.log.size());
    // The state the writer holds is the state its log establishes.
    auto fresh = verify::derive_state(shared.log.records());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(shared.state.get(), *fresh);
  }
  ASSERT_EQ(acknowledged.size(), 160u);
  EXPECT_GE(groups, 1u);
  EXPECT_LE(groups, 160u);
  auto reopened = LogWriter::open(tmp.path(), rules);
  ASSERT_TRUE(reopened) << reopened.error().message;
  ASSERT_EQ(reopened->size(), 320u);
  EXPECT_FALSE(verify::replay(reopened->records(), rules).failed);
  expect_holds(reopened->records(), acknowledged, "reopened");
  for (size_t i = 0; i < reopened->size(); ++i) EXPECT_EQ(reopened->records()[i].time, i + 1);
}

TEST(GroupCommit, NothingAcknowledgedIsLostWhereverThePowerGoes) {
  const auto rules = writer_rules();
  const fs::path dir = "/srv/agents/shared/log";
  // Thread interleavings differ from run to run, so the number of file-system steps does too: the
  // power goes at every step up to a bound past what a run takes, and a run that finishes first
  // has lost nothing.
  uint64_t steps = 0;
  {
    PowerLossFileSystem files;
    auto opened = LogWriter::open(dir, rules, DEFAULT_MAX_LOG_BYTES, files);
    ASSERT_TRUE(opened);
    SharedLog shared(std::move(*opened), rules);
    ASSERT_EQ(run_threads(shared, 4, 6).size(), 24u);
    steps = files.steps();
  }
  ASSERT_GT(steps, 20u);
  size_t lost_with_acknowledged = 0;
  for (uint64_t at = 0; at <= steps + steps / 2; ++at) {
    const std::string where = "power lost at step " + std::to_string(at);
    PowerLossFileSystem files;
    files.lose_power_at(at);
    std::map<Digest32, SharedLog::Committed> acknowledged;
    {
      auto opened = LogWriter::open(dir, rules, DEFAULT_MAX_LOG_BYTES, files);
      if (opened) {
        SharedLog shared(std::move(*opened), rules);
        acknowledged = run_threads(shared, 4, 6);
      }
    }
    lost_with_acknowledged += !files.powered() && !acknowledged.empty();
    files.restore_power();
    auto reopened = LogWriter::open(dir, rules, DEFAULT_MAX_LOG_BYTES, files);
    ASSERT_TRUE(reopened) << where << ": " << reopened.error().message;
    ASSERT_EQ(reopened->size() % 2, 0u) << where;
    ASSERT_FALSE(verify::replay(reopened->records(), rules).failed) << where;
    expect_holds(reopened->records(), acknowledged, where);
  }
  EXPECT_GT(lost_with_acknowledged, 0u);
}

// The operations one group of several commits performs, found by tracing one.
TEST(GroupCommit, AGroupThatCannotBeWrittenFailsEveryCommitInItAndIsCutAway) {
  const auto rules = writer_rules();
  for (const testing::FileOp op : {testing::FileOp::Rename, testing::FileOp::Write, testing::FileOp::Sync}) {
    const std::string where = std::string("failing the first ") + testing::op_name(op) + " of the group";
    TempDir tmp(TempDir::Where::Memory);
    testing::FaultFileSystem faulty;
    auto opened = LogWriter::open(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, faulty);
    ASSERT_TRUE(opened);
    SharedLog shared(std::move(*opened), rules);
    ASSERT_TRUE(shared.commit(testing::request_draft("before")));
    const size_t before = faulty.trace().size();
    // Three commits staged by hand, then written as one group whose operation `op` fails.
    std::unique_lock<std::mutex> lock(shared.mutex);
    std::vector<GroupCommit::Ticket> tickets;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(shared.log.stage(testing::request_draft("staged " + std::to_string(i)), rules, shared.state));
      tickets.push_back(shared.group.enqueue());
    }
    // The group's operations: intent write (open, write, sync?, rename), frames, flush, intent out.
    size_t position = 0;
    {
      TempDir probe(TempDir::Where::Memory);
      testing::FaultFileSystem tracer;
      auto p = LogWriter::open(probe.path(), rules, DEFAULT_MAX_LOG_BYTES, tracer);
      ASSERT_TRUE(p);
      SharedLog probe_log(std::move(*p), rules);
      ASSERT_TRUE(probe_log.commit(testing::request_draft("before")));
      const size_t start = tracer.trace().size();
      std::unique_lock<std::mutex> probe_lock(probe_log.mutex);
      GroupCommit::Ticket last;
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(probe_log.log.stage(testing::request_draft("staged " + std::to_string(i)), rules, probe_log.state));
        last = probe_log.group.enqueue();
      }
      ASSERT_TRUE(probe_log.group.wait(last, probe_log.log, probe_log.state, probe_lock, [] { return true; }));
      position = start;
      while (position < tracer.trace().size() &&
             !(tracer.trace()[position].op == op && (op != testing::FileOp::Write || tracer.trace()[position].file == "records.log"))) {
        ++position;
      }
      ASSERT_LT(position, tracer.trace().size()) << where;
      position -= start;
    }
    faulty.fail_at(before + position, testing::FaultKind::IoError);
    for (const auto& ticket : tickets) {
      auto st = shared.group.wait(ticket, shared.log, shared.state, lock, [] { return true; });
      ASSERT_FALSE(st) << where;
      EXPECT_EQ(st.error().log_kind(), LogErrorKind::Io) << where;
    }
    ASSERT_TRUE(faulty.fault_fired()) << where;
    faulty.clear_fault();
    // Whatever failed, nothing of the group is left in the record file (what reached it was cut
    // away again): every commit was taken back, and the writer goes on.
    EXPECT_FALSE(shared.log.poisoned()) << where;
    lock.unlock();
    EXPECT_EQ(shared.log.size(), 2u) << where;
    auto fresh = verify::derive_state(shared.log.records());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(shared.state.get(), *fresh) << where;
    auto next = shared.commit(testing::request_draft("after"));
    ASSERT_TRUE(next) << where << ": " << next.error().message;
    auto reopened_records = shared.log.records();
    ASSERT_EQ(reopened_records.size(), 4u) << where;
    EXPECT_EQ(reopened_records[2].id, next->outcome.id) << where;
    // The file holds exactly the four records: nothing of the failed group.
    EXPECT_EQ(testing::read_file(tmp / "records.log"),
              testing::frames_of(std::vector<model::Record>(reopened_records.begin(), reopened_records.end())))
        << where;
  }
}

}  // namespace
}  // namespace quillmar::log
