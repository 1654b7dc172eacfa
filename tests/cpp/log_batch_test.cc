// Batches of commits: judged one by one exactly as single commits, written at the end with one
// intent and one flush. What a batch writes is what the same commits would have written one at a
// time; a batch taken back leaves no trace; a batch interrupted anywhere (a failed operation, a
// power loss, a crash at any byte) leaves a log the next open completes, holding everything
// acknowledged before and nothing of the batch that the writer kept as committed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
using model::Record;
using testing::FaultFileSystem;
using testing::FaultKind;
using testing::FileOp;
using testing::frames_of;
using testing::open_writer;
using testing::OpenWriter;
using testing::PowerLossFileSystem;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;
using testing::writer_rules;

// The commits of one batch, each able to refer to the ones before it: a Request, a Requirement on
// it (accepted only when the Request is seen as committed and accepted), a rejected Request, and
// a Requirement on the rejected one (rejected for that reason).
std::vector<Digest32> commit_mix(OpenWriter& w, const verify::VerifierRules& rules, const std::string& tag) {
  std::vector<Digest32> ids;
  auto commit = [&](const RecordDraft& d) {
    auto out = w.writer->commit(d, rules, w.state);
    EXPECT_TRUE(out) << out.error().message;
    if (out) ids.push_back(out->id);
    return out ? out->id : Digest32{};
  };
  const Digest32 request = commit(testing::request_draft(tag + " request"));
  commit(testing::requirement_draft(request, tag + " key"));
  const Digest32 rejected = commit(testing::rejected_draft(tag + " rejected"));
  commit(testing::requirement_draft(rejected, tag + " on rejected"));
  return ids;
}

// The verdicts' results in log order, as "AR..." (accept, reject).
std::string verdict_results(std::span<const Record> records) {
  std::string out;
  for (const Record& r : records) {
    if (r.kind != model::RecordKind::Verdict) continue;
    const std::string_view data(reinterpret_cast<const char*>(r.data.data()), r.data.size());
    out += data.find("\"Accept\"") != std::string_view::npos ? 'A' : 'R';
  }
  return out;
}

TEST(LogBatch, WritesWhatTheSameCommitsWriteOneByOneWithOneFlush) {
  const auto rules = writer_rules();
  TempDir single_dir, batch_dir;
  {
    auto w = open_writer(single_dir.path(), rules);
    commit_mix(w, rules, "one");
    commit_mix(w, rules, "two");
  }
  FaultFileSystem tracer;
  auto w = open_writer(batch_dir.path(), rules, DEFAULT_MAX_LOG_BYTES, tracer);
  commit_mix(w, rules, "one");  // a single commit before the batch
  auto mark = w.writer->begin_batch();
  ASSERT_TRUE(mark);
  EXPECT_EQ(w.writer->batch_depth(), 1u);
  const size_t begun = tracer.trace().size();
  commit_mix(w, rules, "two");
  // Nothing was written while the batch was open (each commit asked the file's length, for the
  // room check); the records read back include the batch.
  for (size_t i = begun; i < tracer.trace().size(); ++i) EXPECT_EQ(tracer.trace()[i].op, FileOp::Size) << i;
  EXPECT_EQ(w.writer->size(), 16u);
  EXPECT_EQ(w.writer->durable_size(), 8u);
  EXPECT_EQ(verdict_results(w.writer->records()), "AARRAARR");
  EXPECT_EQ(w.writer->next_time(), 17u);
  ASSERT_TRUE(w.writer->end_batch(*mark, w.state));
  EXPECT_EQ(w.writer->batch_depth(), 0u);
  EXPECT_EQ(w.writer->durable_size(), 16u);
  EXPECT_FALSE(w.writer->poisoned());
  EXPECT_EQ(read_file(batch_dir / "records.log"), read_file(single_dir / "records.log"));
  EXPECT_FALSE(fs::exists(batch_dir / ".intent"));

  // The end's file operations, in the protocol's order: the intent in place before any frame is
  // written, the frames written and flushed, the intent gone. One flush, the record file's.
  std::vector<std::string> steps;
  size_t flushes = 0;
  for (size_t i = begun; i < tracer.trace().size(); ++i) {
    const testing::FileEvent& e = tracer.trace()[i];
    flushes += e.op == FileOp::Sync || e.op == FileOp::SyncDirectory;
    if (e.op == FileOp::Rename) steps.push_back(e.file == ".intent" ? "intent removed" : "intent in place");
    if (e.op == FileOp::Sync && e.file == "records.log") steps.push_back("records.log flushed");
    if (e.op == FileOp::Write && e.file == "records.log") steps.push_back("records.log written");
  }
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"intent in place", "records.log written", "records.log flushed",
                                             "intent removed"}));
  EXPECT_EQ(flushes, 1u);

  // The state the batch left is the log's: the next commit needs no full comparison.
  const uint64_t full = w.writer->full_state_comparisons();
  ASSERT_TRUE(w.writer->commit(testing::request_draft("after"), rules, w.state));
  EXPECT_EQ(w.writer->full_state_comparisons(), full);
}

// Taking a batch back, at each depth: the records, the next time and the state are those of the
// batch's start, nothing reached the file, and the writer goes on.
TEST(LogBatch, DiscardedBatchesLeaveNoTrace) {
  const auto rules = writer_rules();
  struct Case {
    const char* name;
    bool discard_inner;
    bool discard_outer;
    size_t records_after;  // after the outer batch's end, from 8 before it
  };
  const Case cases[] = {
      {"both kept", false, false, 8 + 8 + 8},
      {"inner taken back", true, false, 8 + 8},
      {"outer taken back with the inner kept", false, true, 8},
      {"both taken back", true, true, 8},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    auto w = open_writer(tmp.path(), rules);
    commit_mix(w, rules, "before");
    const std::string file_before = read_file(tmp / "records.log");
    const verify::DerivedState state_before = w.state.get();

    auto outer = w.writer->begin_batch();
    ASSERT_TRUE(outer) << c.name;
    commit_mix(w, rules, "outer");
    const verify::DerivedState state_mid = w.state.get();
    auto inner = w.writer->begin_batch();
    ASSERT_TRUE(inner) << c.name;
    EXPECT_EQ(inner->depth, 2u);
    commit_mix(w, rules, "inner");
    // A copy of the state as it stands now, for a log that is about to change under it.
    const TrackedState stale = w.state;
    if (c.discard_inner) {
      ASSERT_TRUE(w.writer->discard_batch(*inner, w.state)) << c.name;
      EXPECT_EQ(w.writer->size(), 16u) << c.name;
      EXPECT_EQ(w.writer->next_time(), 17u) << c.name;
      EXPECT_EQ(w.state.get(), state_mid) << c.name;
    } else {
      ASSERT_TRUE(w.writer->end_batch(*inner, w.state)) << c.name;
      EXPECT_EQ(w.writer->size(), 24u) << c.name;
    }
    // An inner batch never writes.
    EXPECT_EQ(read_file(tmp / "records.log"), file_before) << c.name;
    EXPECT_EQ(w.writer->batch_depth(), 1u) << c.name;
    if (c.discard_outer) {
      ASSERT_TRUE(w.writer->discard_batch(*outer, w.state)) << c.name;
      EXPECT_EQ(w.state.get(), state_before) << c.name;
      EXPECT_EQ(w.writer->next_time(), 9u) << c.name;
    } else {
      ASSERT_TRUE(w.writer->end_batch(*outer, w.state)) << c.name;
    }
    EXPECT_EQ(w.writer->batch_depth(), 0u) << c.name;
    EXPECT_EQ(w.writer->size(), c.records_after) << c.name;
    EXPECT_EQ(w.writer->durable_size(), c.records_after) << c.name;
    EXPECT_EQ(read_file(tmp / "records.log").size() > file_before.size(), c.records_after > 8) << c.name;
    EXPECT_FALSE(fs::exists(tmp / ".intent")) << c.name;
    const verify::ReplayOutcome outcome = verify::replay(w.writer->records(), rules);
    EXPECT_FALSE(outcome.failed) << c.name;
    auto fresh = verify::derive_state(w.writer->records());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(w.state.get(), *fresh) << c.name;

    // The writer goes on. A state kept from before a batch was taken back names records that are
    // gone, even when the log is back at the same length: refused.
    if (c.discard_inner || c.discard_outer) {
      while (w.writer->size() < 24) ASSERT_TRUE(w.writer->commit(testing::request_draft("again"), rules, w.state));
      TrackedState kept = stale;
      auto refused = w.writer->commit(testing::request_draft("with a stale state"), rules, kept);
      ASSERT_FALSE(refused) << c.name;
      EXPECT_EQ(refused.error().log_kind(), LogErrorKind::StateMismatch) << c.name;
    }
    ASSERT_TRUE(w.writer->commit(testing::request_draft("goes on"), rules, w.state)) << c.name;
    w.writer.reset();
    auto reopened = open_writer(tmp.path(), rules);
    EXPECT_EQ(reopened.writer->size(), 26u) << c.name;
  }
}

// The size limit counts what the batch holds: a commit that would take the log past it is refused
// where it is made, the batch goes on, and its end writes the rest.
TEST(LogBatch, RoomIsCheckedAgainstTheBatchSoFar) {
  const auto rules = writer_rules();
  // The file's size after each of four commits, made one by one.
  std::vector<uint64_t> sizes;
  {
    TempDir probe;
    auto w = open_writer(probe.path(), rules);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(w.writer->commit(testing::request_draft("sized " + std::to_string(i)), rules, w.state));
      sizes.push_back(fs::file_size(probe / "records.log"));
    }
  }
  TempDir tmp;
  auto w = open_writer(tmp.path(), rules, sizes[2]);
  auto mark = w.writer->begin_batch();
  ASSERT_TRUE(mark);
  for (int i = 0; i < 3; ++i) {
    auto out = w.writer->commit(testing::request_draft("sized " + std::to_string(i)), rules, w.state);
    ASSERT_TRUE(out) << i << ": " << out.error().message;
  }
  auto refused = w.writer->commit(testing::request_draft("sized 3"), rules, w.state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().log_kind(), LogErrorKind::LogTooLarge);
  EXPECT_EQ(refused.error().message, "log size of " + std::to_string(sizes[3]) +
                                           " bytes exceeds configured limit of " + std::to_string(sizes[2]) +
                                           " bytes");
  EXPECT_FALSE(w.writer->poisoned());
  EXPECT_EQ(w.writer->size(), 6u);
  ASSERT_TRUE(w.writer->end_batch(*mark, w.state));
  EXPECT_EQ(fs::file_size(tmp / "records.log"), sizes[2]);
}

// A batch cannot begin on a poisoned writer, and a forked child can neither begin one nor write
// the batch it inherited: the opener writes it, once.
TEST(LogBatch, RefusedWhereACommitIsRefused) {
  const auto rules = writer_rules();
  TempDir tmp;
  auto w = open_writer(tmp.path(), rules);
  auto mark = w.writer->begin_batch();
  ASSERT_TRUE(mark);
  commit_mix(w, rules, "parent");
  const pid_t child = ::fork();
  if (child == 0) {
    auto ended = w.writer->end_batch(*mark, w.state);
    auto begun = w.writer->begin_batch();
    const bool refused = !ended && ended.error().log_kind() == LogErrorKind::WrongProcess && !begun &&
                         begun.error().log_kind() == LogErrorKind::WrongProcess;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(tmp / "records.log"), 0u);
  ASSERT_TRUE(w.writer->end_batch(*mark, w.state));
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of({w.writer->records().begin(), w.writer->records().end()}));

  // Poisoned by a failed single commit: no batch.
  TempDir other;
  FaultFileSystem faulty;
  auto p = open_writer(other.path(), rules, DEFAULT_MAX_LOG_BYTES, faulty);
  size_t first_append = 0;
  {
    FaultFileSystem tracer;
    TempDir probe;
    auto q = open_writer(probe.path(), rules, DEFAULT_MAX_LOG_BYTES, tracer);
    const size_t start = tracer.trace().size();
    ASSERT_TRUE(q.writer->commit(testing::request_draft("probe"), rules, q.state));
    for (size_t i = start; i < tracer.trace().size(); ++i) {
      if (tracer.trace()[i].op == FileOp::Write && tracer.trace()[i].file == "records.log") {
        first_append = i - start;
        break;
      }
    }
  }
  faulty.fail_at(faulty.trace().size() + first_append, FaultKind::IoError);
  ASSERT_FALSE(p.writer->commit(testing::request_draft("probe"), rules, p.state));
  ASSERT_TRUE(p.writer->poisoned());
  auto begun = p.writer->begin_batch();
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().log_kind(), LogErrorKind::Poisoned);
}

struct BatchBaseline {
  std::string acknowledged;            // the record file before the batch
  std::string with_batch;              // and after it
  std::vector<size_t> pair_ends;       // offsets in `with_batch` where a whole pair ends
  std::vector<testing::FileEvent> trace;  // the operations of the batch's end
  size_t open_ops = 0;
};

// Two single commits, then a batch of the commit mix twice (eight commits).
BatchBaseline batch_baseline(const fs::path& dir) {
  const auto rules = writer_rules();
  BatchBaseline b;
  {
    auto w = open_writer(dir, rules);
    EXPECT_TRUE(w.writer->commit(testing::request_draft("one"), rules, w.state));
    EXPECT_TRUE(w.writer->commit(testing::rejected_draft("two"), rules, w.state));
  }
  b.acknowledged = read_file(dir / "records.log");
  FaultFileSystem tracer;
  auto w = open_writer(dir, rules, DEFAULT_MAX_LOG_BYTES, tracer);
  b.open_ops = tracer.trace().size();
  auto mark = w.writer->begin_batch();
  EXPECT_TRUE(mark);
  commit_mix(w, rules, "a");
  commit_mix(w, rules, "b");
  const size_t before_end = tracer.trace().size();
  EXPECT_TRUE(w.writer->end_batch(*mark, w.state));
  b.trace.assign(tracer.trace().begin() + static_cast<long>(before_end), tracer.trace().end());
  b.with_batch = read_file(dir / "records.log");
  const auto records = w.writer->records();
  size_t offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    offset += frames_of({records[i]}).size();
    if (i % 2 == 1 && offset > b.acknowledged.size()) b.pair_ends.push_back(offset);
  }
  EXPECT_EQ(offset, b.with_batch.size());
  return b;
}

// After a batch was interrupted: the log opens, replays, holds the acknowledged records and then
// whole pairs of the batch exactly as it would have written them, and takes a commit.
void expect_repaired(const fs::path& dir, const BatchBaseline& b, const std::string& where) {
  const auto rules = writer_rules();
  auto w = open_writer(dir, rules);
  ASSERT_TRUE(w.writer) << where;
  const std::string file = read_file(dir / "records.log");
  EXPECT_EQ(b.with_batch.substr(0, file.size()), file) << where;
  EXPECT_TRUE(file == b.acknowledged || std::count(b.pair_ends.begin(), b.pair_ends.end(), file.size()) == 1)
      << where << ": " << file.size() << " bytes";
  EXPECT_FALSE(fs::exists(dir / ".intent")) << where;
  EXPECT_FALSE(verify::replay(w.writer->records(), rules).failed) << where;
  ASSERT_TRUE(w.writer->commit(testing::request_draft("after repair"), rules, w.state)) << where;
}

// A failure injected into each file operation of a batch's end, in turn: the batch is refused and
// taken back from the writer and from the file (what reached it cut away again), so the writer
// goes on; only a batch whose frames were all flushed (the intent's removal failed) stays, and
// poisons the writer; a new writer repairs the log.
TEST(LogBatch, FailureInEachFileOperationOfTheEnd) {
  const auto rules = writer_rules();
  TempDir probe;
  const BatchBaseline b = batch_baseline(probe.path());
  ASSERT_GE(b.trace.size(), 8u);
  size_t first_rename = 0;
  while (b.trace[first_rename].op != FileOp::Rename) ++first_rename;
  size_t records_flush = first_rename;
  while (b.trace[records_flush].op != FileOp::Sync || b.trace[records_flush].file != "records.log") ++records_flush;
  size_t injected = 0;
  for (size_t at = 0; at < b.trace.size(); ++at) {
    for (FaultKind kind : {FaultKind::NoSpace, FaultKind::IoError, FaultKind::ShortThenFull, FaultKind::ShortOnly}) {
      const bool short_kind = kind == FaultKind::ShortThenFull || kind == FaultKind::ShortOnly;
      if (short_kind && b.trace[at].op != FileOp::Write) continue;
      const std::string where = std::to_string(at) + ": " + testing::op_name(b.trace[at].op) + " " + b.trace[at].file +
                                " under " + testing::fault_name(kind);
      TempDir tmp(TempDir::Where::Memory);
      write_bytes(tmp / "records.log", b.acknowledged);
      FaultFileSystem faulty;
      auto w = open_writer(tmp.path(), rules, DEFAULT_MAX_LOG_BYTES, faulty);
      ASSERT_TRUE(w.writer) << where;
      auto mark = w.writer->begin_batch();
      ASSERT_TRUE(mark);
      commit_mix(w, rules, "a");
      commit_mix(w, rules, "b");
      faulty.fail_at(faulty.trace().size() + at, kind);
      auto ended = w.writer->end_batch(*mark, w.state);
      ASSERT_TRUE(faulty.fault_fired()) << where;
      ++injected;
      const bool intent_look_up = b.trace[at].op == FileOp::Stat && b.trace[at].file == ".intent";
      // A short write the next write completes is no failure; nor is an intent that cannot be
      // looked at when it is to go (taken as gone, left for the next open).
      if (intent_look_up || kind == FaultKind::ShortOnly) {
        ASSERT_TRUE(ended) << where << ": " << ended.error().message;
        EXPECT_EQ(w.writer->durable_size(), 20u) << where;
        w.writer.reset();
        expect_repaired(tmp.path(), b, where);
        EXPECT_EQ(read_file(tmp / "records.log").substr(0, b.with_batch.size()), b.with_batch) << where;
        continue;
      }
      ASSERT_FALSE(ended) << where;
      EXPECT_EQ(ended.error().log_kind(), LogErrorKind::Io) << where;
      // Nothing of the batch is kept as committed unless it is on stable storage (only taking the
      // intent away failed): else the writer is back where the batch began, and so is the file,
      // whatever part of the frames reached it (cut away again), so the writer goes on.
      const bool durable = at > records_flush;
      EXPECT_EQ(w.writer->poisoned(), durable) << where;
      EXPECT_EQ(w.writer->size(), durable ? 20u : 4u) << where;
      EXPECT_EQ(w.writer->durable_size(), w.writer->size()) << where;
      EXPECT_EQ(w.writer->next_time(), durable ? 21u : 5u) << where;
      EXPECT_EQ(w.writer->batch_depth(), 0u) << where;
      auto fresh = verify::derive_state(w.writer->records());
      ASSERT_TRUE(fresh);
      EXPECT_EQ(w.state.get(), *fresh) << where;
      faulty.clear_fault();
      if (!durable) {
        // Nothing of the batch is left in the file either.
        EXPECT_EQ(read_file(tmp / "records.log"), b.acknowledged) << where;
      }
      // A disk that filled up stays full for the record file: the next commit fails on its own.
      const bool still_full = kind == FaultKind::ShortThenFull && b.trace[at].file == "records.log" && !durable;
      auto next = w.writer->commit(testing::request_draft("next"), rules, w.state);
      EXPECT_EQ(static_cast<bool>(next), !durable && !still_full) << where;
      if (still_full) {
        EXPECT_EQ(next.error().log_kind(), LogErrorKind::Io) << where;
        w.writer.reset();
        expect_repaired(tmp.path(), b, where);
        continue;
      }
      if (!durable) {
        EXPECT_EQ(read_file(tmp / "records.log"), b.acknowledged + frames_of({w.writer->records()[4], w.writer->records()[5]}))
            << where;
        continue;
      }
      EXPECT_EQ(next.error().log_kind(), LogErrorKind::Poisoned) << where;
      w.writer.reset();
      expect_repaired(tmp.path(), b, where);
    }
  }
  EXPECT_GE(injected, 2 * b.trace.size());
}

// A crash at any byte of the batch's frames: whatever prefix of them reached the file, the next
// open cuts a torn frame, completes a trailing subject and finds whole pairs of the batch.
TEST(LogBatch, EveryPrefixOfTheBatchOpens) {
  TempDir probe(TempDir::Where::Memory);
  const BatchBaseline b = batch_baseline(probe.path());
  for (size_t end = b.acknowledged.size(); end <= b.with_batch.size(); ++end) {
    TempDir tmp(TempDir::Where::Memory);
    write_bytes(tmp / "records.log", b.with_batch.substr(0, end));
    expect_repaired(tmp.path(), b, "cut at byte " + std::to_string(end) + " of " + std::to_string(b.with_batch.size()));
    if (::testing::Test::HasFailure()) return;
  }
}

// Sessions of single commits and batches through a power loss at every step: the next open holds
// every acknowledged commit in order, each with its Verdict, and then nothing, or the whole batch
// in flight (its records reach stable storage with one flush), or the single commit in flight.
// The writer that lost the power holds nothing it did not acknowledge.
struct InFlight {
  std::vector<Digest32> ids;  // of the batch in flight; empty for a single commit
  size_t commits = 0;
};

void batch_sessions(PowerLossFileSystem& files, const fs::path& dir, std::vector<Digest32>& acknowledged,
                    InFlight& in_flight) {
  const auto rules = writer_rules();
  int n = 0;
  for (int session = 0; session < 2; ++session) {
    in_flight = {};
    auto opened = LogWriter::open(dir, rules, DEFAULT_MAX_LOG_BYTES, files);
    if (!opened) return;
    auto state = opened->initial_state(rules);
    if (!state) return;
    in_flight = {{}, 1};
    auto single = opened->commit(testing::request_draft("single " + std::to_string(session)), rules, *state);
    if (!single) return;
    acknowledged.push_back(single->id);
    in_flight = {};
    for (int batch = 0; batch < 2; ++batch) {
      auto mark = opened->begin_batch();
      if (!mark) return;
      for (int i = 0; i < 3; ++i, ++n) {
        const std::string objective = "step " + std::to_string(n);
        auto out = opened->commit(n % 3 == 1 ? testing::rejected_draft(objective) : testing::request_draft(objective),
                                  rules, *state);
        if (!out) return;
        in_flight.ids.push_back(out->id);
        ++in_flight.commits;
      }
      if (!opened->end_batch(*mark, *state)) {
        // Taken back, unless it had reached stable storage: the writer holds nothing else.
        EXPECT_EQ(opened->size(), opened->durable_size());
        EXPECT_TRUE(opened->size() == 2 * acknowledged.size() ||
                    opened->size() == 2 * (acknowledged.size() + in_flight.commits));
        return;
      }
      acknowledged.insert(acknowledged.end(), in_flight.ids.begin(), in_flight.ids.end());
      in_flight = {};
    }
  }
}

TEST(LogBatch, NothingAcknowledgedIsLostWhereverThePowerGoes) {
  const auto rules = writer_rules();
  const fs::path dir = "/srv/agents/run-9/log";
  uint64_t total_steps = 0;
  {
    PowerLossFileSystem files;
    std::vector<Digest32> acknowledged;
    InFlight in_flight;
    batch_sessions(files, dir, acknowledged, in_flight);
    ASSERT_EQ(acknowledged.size(), 14u);
    total_steps = files.steps();
  }
  size_t batches_lost = 0, batches_kept = 0;
  for (uint64_t at = 0; at <= total_steps; ++at) {
    const std::string where = "power lost at step " + std::to_string(at) + " of " + std::to_string(total_steps);
    PowerLossFileSystem files;
    files.lose_power_at(at);
    std::vector<Digest32> acknowledged;
    InFlight in_flight;
    batch_sessions(files, dir, acknowledged, in_flight);
    files.restore_power();
    auto reopened = LogWriter::open(dir, rules, DEFAULT_MAX_LOG_BYTES, files);
    ASSERT_TRUE(reopened) << where << ": " << reopened.error().message;
    const auto records = reopened->records();
    ASSERT_FALSE(verify::replay(records, rules).failed) << where;
    const size_t survivors = records.size() / 2;
    ASSERT_TRUE(survivors == acknowledged.size() || survivors == acknowledged.size() + in_flight.commits)
        << where << ": " << survivors << " commits, " << acknowledged.size() << " acknowledged, "
        << in_flight.commits << " in flight";
    if (!in_flight.ids.empty()) ++(survivors == acknowledged.size() ? batches_lost : batches_kept);
    for (size_t i = 0; i < survivors; ++i) {
      if (i < acknowledged.size()) {
        EXPECT_EQ(records[2 * i].id, acknowledged[i]) << where << ", commit " << i;
      } else if (!in_flight.ids.empty()) {
        EXPECT_EQ(records[2 * i].id, in_flight.ids[i - acknowledged.size()]) << where << ", commit " << i;
      }
      EXPECT_EQ(records[2 * i + 1].kind, model::RecordKind::Verdict) << where;
    }
    for (const std::string& name : files.names(dir)) {
      EXPECT_TRUE(name == ".lock" || name == "records.log" || name == ".intent.intent.tmp") << where << ": " << name;
    }
  }
  // The power went during batches' ends, both before and after their flush.
  EXPECT_GT(batches_lost, 4u);
  EXPECT_GT(batches_kept, 0u);
}

// A batch of any size costs one flush of a file (the record file) and none of the directory.
TEST(LogBatch, OneFileFlushABatch) {
  const auto rules = writer_rules();
  PowerLossFileSystem files;
  auto opened = LogWriter::open("/log", rules, DEFAULT_MAX_LOG_BYTES, files);
  ASSERT_TRUE(opened);
  auto state = opened->initial_state(rules);
  ASSERT_TRUE(state);
  for (int size : {1, 10, 50}) {
    const uint64_t file_flushes = files.file_flushes(), directory_flushes = files.directory_flushes();
    auto mark = opened->begin_batch();
    ASSERT_TRUE(mark);
    for (int i = 0; i < size; ++i) {
      ASSERT_TRUE(opened->commit(testing::request_draft(std::to_string(size) + "/" + std::to_string(i)), rules, *state));
    }
    ASSERT_TRUE(opened->end_batch(*mark, *state));
    EXPECT_EQ(files.file_flushes() - file_flushes, 1u) << size;
    EXPECT_EQ(files.directory_flushes() - directory_flushes, 0u) << size;
  }
  // An empty batch touches nothing.
  const uint64_t steps = files.steps();
  auto mark = opened->begin_batch();
  ASSERT_TRUE(mark);
  ASSERT_TRUE(opened->end_batch(*mark, *state));
  EXPECT_EQ(files.steps(), steps);
}

}  // namespace
}  // namespace quillmar::log
