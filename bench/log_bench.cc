// The log's costs, each against a baseline measured in the same run, by elapsed time (commits wait
// on the disk, and the waiting is the cost):
//   a commit on a 50,000-record log against a commit on an empty log (and the other way round):
//     everything a commit does must be flat in the log's length, the state check included;
//   a commit against four append-and-flush operations of the same sizes on the same disk: the
//     commit protocol's four flushes are the floor; and against those four flushes with the
//     intent's directory operations, which the protocol adds to them;
//   opening a 50,000-record log (load, recovery replay, state) beside a replay of the same records.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/ratio_report.h"
#include "core/log/commit_protocol.h"
#include "core/log/frame.h"
#include "core/log/log_writer.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/verify/replay.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using quillmar::bench::Comparison;
using quillmar::bench::die;

constexpr size_t kLargeLogRecords = 50000;

// Builds the large fixture in seconds instead of minutes: the operating system's files, minus the
// flushes. Never used for anything that is timed.
class NoFlushFileSystem final : public log::FileSystem {
 public:
  Result<std::unique_ptr<log::Directory>> open_directory(const fs::path& dir, bool create) override {
    auto d = log::posix_file_system().open_directory(dir, create);
    if (!d) return std::unexpected(d.error());
    return std::make_unique<NoFlushDirectory>(std::move(*d));
  }

 private:
  class NoFlushFile final : public log::File {
   public:
    explicit NoFlushFile(std::unique_ptr<log::File> f) : f_(std::move(f)) {}
    Result<uint64_t> size() override { return f_->size(); }
    log::FileIdentity identity() const override { return f_->identity(); }
    Result<size_t> read(std::span<uint8_t> out) override { return f_->read(out); }
    Result<size_t> write(std::span<const uint8_t> bytes) override { return f_->write(bytes); }
    Status seek_end() override { return f_->seek_end(); }
    Status truncate(uint64_t length) override { return f_->truncate(length); }
    Status sync() override { return {}; }
    Status try_lock() override { return f_->try_lock(); }

   private:
    std::unique_ptr<log::File> f_;
  };
  class NoFlushDirectory final : public log::Directory {
   public:
    explicit NoFlushDirectory(std::unique_ptr<log::Directory> d) : d_(std::move(d)) {}
    Result<std::unique_ptr<log::File>> open(std::string_view name, log::OpenMode mode, bool* created) override {
      auto file = d_->open(name, mode, created);
      if (!file) return std::unexpected(file.error());
      return std::make_unique<NoFlushFile>(std::move(*file));
    }
    Status rename(std::string_view from, std::string_view to) override { return d_->rename(from, to); }
    Result<std::optional<log::EntryInfo>> look_up(std::string_view name) override { return d_->look_up(name); }
    Status remove(std::string_view name) override { return d_->remove(name); }
    Status sync() override { return {}; }
    const fs::path& path() const override { return d_->path(); }

   private:
    std::unique_ptr<log::Directory> d_;
  };
};

verify::VerifierRules bench_rules() {
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  for (const model::SchemaInfo& s : model::known_schemas()) rules.kind_schema_map[s.id] = s.kind;
  rules.author_roles = {{"user:dana", model::AuthorRole::User}, {"agent:planner-7", model::AuthorRole::Provider}};
  rules.max_context_records = 200;
  return rules;
}

std::vector<uint8_t> bytes_of(const model::Payload& p) {
  auto bytes = model::payload_bytes(p);
  if (!bytes) die(bytes.error().message);
  return {bytes->begin(), bytes->end()};
}

// The drafts a session writes, in turn: a Request, a Requirement on it, and a Request the verifier
// rejects (an author the rules do not know).
log::RecordDraft draft(uint64_t i, const Digest32& last_request) {
  log::RecordDraft d;
  d.space = model::default_space_id();
  d.thread = d.space;
  if (i % 3 == 1) {
    model::RequirementData data;
    data.key = "latency-" + std::to_string(i);
    data.description = "p99 latency of fetch_index() stays under 250 ms with retries enabled";
    d.author = {"user:dana", model::AuthorRole::User, std::nullopt};
    d.schema = model::schema_id("quillmar.requirement.v1");
    d.kind = model::RecordKind::Requirement;
    d.data = bytes_of(data);
    d.refs = {{model::RefType::Cause, last_request}};
    return d;
  }
  model::RequestData data;
  data.objective = "Fix the flaky fetch test (#" + std::to_string(i) + "): retries hammer the index during 429 bursts";
  d.author = {i % 3 == 0 ? "user:dana" : "user:unknown", model::AuthorRole::User, std::nullopt};
  d.schema = model::schema_id("quillmar.request.v1");
  d.kind = model::RecordKind::Request;
  d.data = bytes_of(data);
  return d;
}

// The logs committed to are opened with more room than the default: the 50,000-record log starts
// at 56.6 MB, and the commits timed on it (as many as the disk allows in the time given) must not
// reach a limit. The room check costs the same whatever the limit.
constexpr uint64_t kLiveLogMaxBytes = uint64_t{1} << 30;

struct LiveLog {
  std::optional<log::LogWriter> writer;
  log::TrackedState state;
  Digest32 last_request{};
  uint64_t commits = 0;

  void open(const fs::path& dir, const verify::VerifierRules& rules, log::FileSystem& files) {
    writer.reset();
    auto opened = log::LogWriter::open(dir, rules, kLiveLogMaxBytes, files);
    if (!opened) die("open " + dir.string() + ": " + opened.error().message);
    writer.emplace(std::move(*opened));
    auto s = writer->initial_state(rules);
    if (!s) die("initial state of " + dir.string());
    state = std::move(*s);
  }
  void commit(const verify::VerifierRules& rules) {
    auto out = writer->commit(draft(commits, last_request), rules, state);
    if (!out) die("commit: " + out.error().message);
    if (commits % 3 == 0) last_request = out->id;
    ++commits;
  }
};

struct Fixture {
  fs::path root;
  verify::VerifierRules rules = bench_rules();
  LiveLog large;                     // grows a little during the run; stays near 50,000 records
  fs::path large_copy;               // the same 50,000 records, only ever opened
  std::vector<model::Record> large_records;
  size_t intent_size = 0, subject_frame = 0, verdict_frame = 0;

  Fixture() {
    root = fs::temp_directory_path() / ("quillmar-log-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    NoFlushFileSystem no_flush;
    LiveLog build;
    build.open(root / "large", rules, no_flush);
    while (build.writer->size() < kLargeLogRecords) build.commit(rules);
    large_records.assign(build.writer->records().begin(), build.writer->records().end());
    build.writer.reset();
    fs::create_directories(root / "large-copy");
    fs::copy_file(root / "large" / "records.log", root / "large-copy" / "records.log");
    large_copy = root / "large-copy";
    large.open(root / "large", rules, log::posix_file_system());
    large.commits = build.commits;
    large.last_request = build.last_request;
    // The sizes a typical commit writes, for the baseline.
    const model::Record& subject = large_records[large_records.size() - 2];
    intent_size = log::intent_json({subject.id, false}).size();
    subject_frame = log::encode_frame(subject)->size();
    verdict_frame = log::encode_frame(large_records.back())->size();
    std::fprintf(stderr, "fixture: %zu records, %ju bytes; a commit writes intents of %zu bytes and frames of %zu and %zu\n",
                 large_records.size(), static_cast<uintmax_t>(fs::file_size(root / "large" / "records.log")),
                 intent_size, subject_frame, verdict_frame);
  }
  ~Fixture() {
    large.writer.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CommitEmptyLog(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path dir = f.root / "empty";
  fs::remove_all(dir);
  LiveLog log;
  log.open(dir, f.rules, log::posix_file_system());
  for (auto _ : state) log.commit(f.rules);
  log.writer.reset();
  fs::remove_all(dir);
}

void BM_CommitLargeLog(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.large.commit(f.rules);
  state.counters["records"] = static_cast<double>(f.large.writer->size());
}

// A commit with the flushes taken out: the work a commit does besides waiting for the disk.
void BM_CommitWithoutFlushes(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path dir = f.root / "no-flush";
  fs::remove_all(dir);
  static NoFlushFileSystem no_flush;
  LiveLog log;
  log.open(dir, f.rules, no_flush);
  for (auto _ : state) log.commit(f.rules);
  log.writer.reset();
  fs::remove_all(dir);
}

// Four appends of a commit's sizes to one file, each flushed as the log flushes (fsync).
void BM_FourAppendFlushes(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path path = f.root / "appends";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + path.string());
  const std::string intent(f.intent_size, 'i'), subject(f.subject_frame, 's'), verdict(f.verdict_frame, 'v');
  const std::string* writes[] = {&intent, &subject, &intent, &verdict};
  for (auto _ : state) {
    for (const std::string* w : writes) {
      if (::write(fd, w->data(), w->size()) != static_cast<ssize_t>(w->size()) || ::fsync(fd) != 0) die("append");
    }
  }
  ::close(fd);
  fs::remove(path);
}

// Writes `bytes` to the file at `path` (made if absent, cut to length if longer) and flushes it.
void write_flushed(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + path.string());
  struct stat st {};
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) != bytes.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) ||
      ::fsync(fd) != 0) {
    die("write " + path.string());
  }
  ::close(fd);
}

// The same four flushes with the intent's directory operations as a commit performs them, and no
// record work: the first intent into the staging file left by the last commit and renamed into
// place; the second into a staging file made anew (the first took its name) and renamed over the
// first, which releases the first's inode; the intent then renamed back to the staging name. What
// the directory may hold (the log, the lock, the intent and its staging file) allows no fewer new
// inodes per commit.
void BM_FourFlushesWithIntentFiles(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path dir = f.root / "intent-files";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path log = dir / "records.log", intent = dir / ".intent", staging = dir / ".intent.intent.tmp";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + log.string());
  const std::string intent_bytes(f.intent_size, 'i'), subject(f.subject_frame, 's'), verdict(f.verdict_frame, 'v');
  auto append = [&](const std::string& bytes) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) die("append");
  };
  auto rename_or_die = [](const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) die("rename " + from.string());
  };
  for (auto _ : state) {
    write_flushed(staging, intent_bytes);
    rename_or_die(staging, intent);
    append(subject);
    write_flushed(staging, intent_bytes);
    rename_or_die(staging, intent);
    append(verdict);
    rename_or_die(intent, staging);
  }
  ::close(fd);
  fs::remove_all(dir);
}

// For comparison only, since it needs a fifth file in the directory: two intent inodes kept from
// commit to commit (the second under a spare name), the first intent put in place by a hard link,
// so that no commit makes or releases an inode.
void BM_FourFlushesWithSpareIntentInode(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path dir = f.root / "spare-inode";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path log = dir / "records.log", intent = dir / ".intent", staging = dir / ".intent.intent.tmp",
                 spare = dir / ".intent.spare";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) die("open " + log.string());
  const std::string intent_bytes(f.intent_size, 'i'), subject(f.subject_frame, 's'), verdict(f.verdict_frame, 'v');
  auto append = [&](const std::string& bytes) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) die("append");
  };
  for (auto _ : state) {
    write_flushed(staging, intent_bytes);
    if (::link(staging.c_str(), intent.c_str()) != 0) die("link");
    append(subject);
    write_flushed(spare, intent_bytes);
    if (::rename(spare.c_str(), intent.c_str()) != 0) die("rename");
    append(verdict);
    if (::rename(intent.c_str(), spare.c_str()) != 0) die("rename");
  }
  ::close(fd);
  fs::remove_all(dir);
}

// Open a 50,000-record log as the Python Writer does: open (load, recovery replay) and its state.
void BM_OpenLargeLog(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto opened = log::LogWriter::open(f.large_copy, f.rules);
    if (!opened) die(opened.error().message);
    auto s = opened->initial_state(f.rules);
    if (!s) die("initial state");
    benchmark::DoNotOptimize(s->get().applied_up_to);
  }
}

void BM_ReplayLargeLog(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    verify::ReplayOutcome outcome = verify::replay(f.large_records, f.rules);
    if (outcome.failed) die("replay failed");
    benchmark::DoNotOptimize(outcome.checked_records);
  }
}

// The parts of an open, shown for where its time goes.
void BM_LoadLargeLog(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto opened = log::LogStore::open(log::posix_file_system(), f.large_copy);
    if (!opened) die(opened.error().message);
    benchmark::DoNotOptimize(opened->store.size());
  }
}

void BM_DeriveStateLargeLog(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto s = verify::derive_state(f.large_records);
    if (!s) die("derive_state");
    benchmark::DoNotOptimize(s->applied_up_to);
  }
}

BENCHMARK(BM_CommitEmptyLog)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_CommitLargeLog)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_CommitWithoutFlushes)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_FourAppendFlushes)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_FourFlushesWithIntentFiles)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_FourFlushesWithSpareIntentInode)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_OpenLargeLog)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ReplayLargeLog)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_LoadLargeLog)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DeriveStateLargeLog)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  fixture();  // built before anything is timed
  const std::vector<Comparison> comparisons = {
      {"BM_CommitLargeLog", "BM_CommitEmptyLog", 1.10, "commit: 50k-record log / empty"},
      {"BM_CommitEmptyLog", "BM_CommitLargeLog", 1.10, "commit: empty / 50k-record log"},
      {"BM_CommitEmptyLog", "BM_FourAppendFlushes", 1.20, "commit / four append+flush"},
      {"BM_CommitLargeLog", "BM_FourAppendFlushes", 1.20, "commit (50k) / four append+flush"},
      {"BM_CommitWithoutFlushes", "BM_FourAppendFlushes", 0, "commit without flushes / four a+f"},
      {"BM_FourFlushesWithIntentFiles", "BM_FourAppendFlushes", 0, "intent file operations / four a+f"},
      {"BM_CommitEmptyLog", "BM_FourFlushesWithIntentFiles", 0, "commit / intent file operations"},
      {"BM_FourFlushesWithSpareIntentInode", "BM_FourAppendFlushes", 0, "spare intent inode / four a+f"},
      {"BM_OpenLargeLog", "BM_ReplayLargeLog", 0, "open 50k / replay 50k"},
      {"BM_LoadLargeLog", "BM_ReplayLargeLog", 0, "load frames 50k / replay 50k"},
      {"BM_DeriveStateLargeLog", "BM_ReplayLargeLog", 0, "derive_state 50k / replay 50k"},
  };
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 15, /*per_second=*/true, /*wall_clock=*/true);
}
