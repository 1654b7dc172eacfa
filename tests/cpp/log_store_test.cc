#include "core/log/log_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using testing::frame_of;
using testing::frames_of;
using testing::read_file;
using testing::record_at;
using testing::stored_json;
using testing::TempDir;
using testing::write_bytes;

LogStore::Opened open_ok(const fs::path& dir, uint64_t max = DEFAULT_MAX_LOG_BYTES) {
  auto opened = LogStore::open(posix_file_system(), dir, max);
  EXPECT_TRUE(opened) << opened.error().message;
  return std::move(*opened);
}

TEST(LogStore, NewDirectoryOpensEmpty) {
  TempDir tmp;
  const fs::path dir = tmp / "a" / "b" / "log";  // parents missing too
  auto opened = open_ok(dir);
  EXPECT_EQ(opened.store.size(), 0u);
  EXPECT_TRUE(opened.store.records().empty());
  EXPECT_EQ(opened.store.dir(), dir);
  EXPECT_EQ(opened.store.max_log_bytes(), DEFAULT_MAX_LOG_BYTES);
  ASSERT_TRUE(fs::exists(dir / ".lock"));
  ASSERT_TRUE(fs::exists(dir / "records.log"));
  EXPECT_EQ(fs::file_size(dir / ".lock"), 0u);
  EXPECT_EQ(fs::file_size(dir / "records.log"), 0u);
  // Nothing else is created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(LogStore, DefaultLimitIs64MiB) { EXPECT_EQ(DEFAULT_MAX_LOG_BYTES, 64u * 1024 * 1024); }

TEST(LogStore, AppendWritesFramesAndReopenReadsThem) {
  TempDir tmp;
  const std::vector<Record> records = {record_at(1), record_at(2, true), record_at(3)};
  {
    auto opened = open_ok(tmp.path());
    for (const Record& r : records) ASSERT_TRUE(opened.store.append(r));
    EXPECT_EQ(opened.store.size(), 3u);
  }
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of(records));
  auto opened = open_ok(tmp.path());
  ASSERT_EQ(opened.store.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(opened.store.records()[i], records[i]);
    EXPECT_EQ(opened.store.position(records[i].id), i);
    ASSERT_NE(opened.store.find(records[i].id), nullptr);
    EXPECT_EQ(*opened.store.find(records[i].id), records[i]);
  }
  EXPECT_EQ(opened.store.find(testing::filled(0x5a)), nullptr);
  EXPECT_EQ(opened.store.position(testing::filled(0x5a)), std::nullopt);
  // Appending after a reopen continues the file.
  ASSERT_TRUE(opened.store.append(record_at(4)));
  EXPECT_EQ(opened.store.position(record_at(4).id), 3u);
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of({records[0], records[1], records[2], record_at(4)}));
}

// A torn last frame is cut silently, and the cut is flushed before the log is used.
TEST(LogStore, TornTailIsCut) {
  const std::string good = frames_of({record_at(1), record_at(2)});
  const std::string next = frame_of(stored_json(record_at(3)));
  struct Case {
    std::string_view what;
    std::string tail;
  };
  const Case cases[] = {
      {"one stray byte", next.substr(0, 1)},
      {"two stray bytes", next.substr(0, 2)},
      {"three stray bytes", next.substr(0, 3)},
      {"complete prefix, no payload", next.substr(0, 4)},
      {"complete prefix, part of the payload", next.substr(0, next.size() / 2)},
      {"complete prefix, all but the last payload byte", next.substr(0, next.size() - 1)},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    write_bytes(tmp / "records.log", good + c.tail);
    {
      auto opened = open_ok(tmp.path());
      EXPECT_EQ(opened.store.size(), 2u) << c.what;
      EXPECT_EQ(fs::file_size(tmp / "records.log"), good.size()) << c.what;
      // The next frame starts where the complete ones end.
      ASSERT_TRUE(opened.store.append(record_at(3))) << c.what;
    }
    EXPECT_EQ(read_file(tmp / "records.log"), good + next) << c.what;
  }
}

// A length prefix damaged by one bit, in the first, a middle or the last frame of a 30-record log:
// the open is refused (never a silent cut to the records before it), the file and the directory
// are left exactly as they were, nothing stays open, and the error says where the damage is when
// the prefix reaches past the file.
TEST(LogStore, DamagedLengthPrefixRefusesTheOpen) {
  std::vector<Record> records;
  for (uint64_t t = 1; t <= 30; ++t) records.push_back(record_at(t));
  const std::string whole = frames_of(records);
  std::vector<size_t> offsets;
  for (size_t p = 0, i = 0; i < records.size(); ++i) {
    offsets.push_back(p);
    p += 4 + stored_json(records[i]).size();
  }
  for (size_t i : {size_t{0}, size_t{15}, size_t{29}}) {
    for (int bit = 0; bit < 32; ++bit) {
      std::string bytes = whole;
      const size_t at = offsets[i] + static_cast<size_t>(bit / 8);
      bytes[at] ^= static_cast<char>(0x80 >> (bit % 8));
      uint64_t announced = 0;
      for (size_t k = 0; k < 4; ++k) announced = announced << 8 | static_cast<uint8_t>(bytes[offsets[i] + k]);
      const bool past_the_end = offsets[i] + 4 + announced > bytes.size();
      const std::string where = "record " + std::to_string(i + 1) + " of 30, bit " + std::to_string(bit);

      TempDir tmp;
      write_bytes(tmp / "records.log", bytes);
      auto opened = LogStore::open(posix_file_system(), tmp.path());
      ASSERT_FALSE(opened) << where << ": opened with " << opened->store.size() << " records";
      EXPECT_EQ(opened.error().code, ErrorCode::Corrupt) << where;
      if (past_the_end) {
        EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Corrupt) << where;
        EXPECT_TRUE(opened.error().message.starts_with("record file is corrupt at byte offset " +
                                                         std::to_string(offsets[i]) + ": "))
            << where << ": " << opened.error().message;
        EXPECT_TRUE(opened.error().message.ends_with("; nothing was cut")) << opened.error().message;
      } else {
        EXPECT_TRUE(opened.error().message.starts_with("I/O error: Failed to deserialize record: ")) << where;
      }
      EXPECT_EQ(read_file(tmp / "records.log"), bytes) << where;
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{".lock", "records.log"})) << where;
      // The same refusal every time, and the lock is free: the repaired file opens whole.
      auto again = LogStore::open(posix_file_system(), tmp.path());
      ASSERT_FALSE(again) << where;
      EXPECT_EQ(again.error(), opened.error()) << where;
      write_bytes(tmp / "records.log", whole);
      auto repaired = LogStore::open(posix_file_system(), tmp.path());
      ASSERT_TRUE(repaired) << where;
      EXPECT_EQ(repaired->store.size(), 30u) << where;
    }
  }
}

// A complete frame that is not a record ends the open, and the file is left exactly as it was.
TEST(LogStore, UndecodableFrameFailsAndLeavesTheFile) {
  const std::string good = frames_of({record_at(1)});
  const std::string cases[] = {
      good + frame_of("{\"not\":\"a record\"}"),
      good + frame_of(""),
      good + frame_of("{\"id\":[1,2") + frames_of({record_at(2)}),
      good + frame_of("not json") + std::string("\x00\x00", 2),  // torn tail after it is not cut either
  };
  for (const std::string& bytes : cases) {
    TempDir tmp;
    write_bytes(tmp / "records.log", bytes);
    auto opened = LogStore::open(posix_file_system(), tmp.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Io);
    EXPECT_TRUE(opened.error().message.starts_with("I/O error: Failed to deserialize record: "))
        << opened.error().message;
    // Under the text of an I/O error, the cause: a stored record that contradicts the format.
    EXPECT_EQ(opened.error().code, ErrorCode::Corrupt) << opened.error().message;
    EXPECT_EQ(read_file(tmp / "records.log"), bytes);
    // Nothing stays open: the lock is free again.
    write_bytes(tmp / "records.log", good);
    EXPECT_TRUE(LogStore::open(posix_file_system(), tmp.path()));
  }
}

// The size limit at open: a file of exactly the limit opens, one byte more is refused untouched.
TEST(LogStore, SizeLimitAtOpen) {
  const std::string record = stored_json(record_at(1));
  struct Case {
    uint64_t file_size;
    uint64_t limit;
    bool opens;
  };
  const uint64_t small = 4 + record.size() + 10;
  const Case cases[] = {
      {DEFAULT_MAX_LOG_BYTES, DEFAULT_MAX_LOG_BYTES, true},
      {DEFAULT_MAX_LOG_BYTES + 1, DEFAULT_MAX_LOG_BYTES, false},
      {small, small, true},
      {small, small - 1, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    // One record padded with whitespace, which a frame may end in, to exactly the size wanted.
    const std::string bytes = frame_of(record + std::string(c.file_size - 4 - record.size(), ' '));
    ASSERT_EQ(bytes.size(), c.file_size);
    write_bytes(tmp / "records.log", bytes);
    auto opened = LogStore::open(posix_file_system(), tmp.path(), c.limit);
    ASSERT_EQ(opened.has_value(), c.opens) << c.file_size << " under " << c.limit;
    if (c.opens) {
      EXPECT_EQ(opened->store.size(), 1u);
    } else {
      EXPECT_EQ(opened.error().log_kind(), LogErrorKind::LogTooLarge);
      EXPECT_EQ(opened.error().message, "log size of " + std::to_string(c.file_size) +
                                              " bytes exceeds configured limit of " + std::to_string(c.limit) + " bytes");
    }
    EXPECT_EQ(fs::file_size(tmp / "records.log"), c.file_size);
  }
}

// An append that ends exactly at the limit succeeds; one byte more is refused before anything is
// written, with the size the file would have reached.
TEST(LogStore, SizeLimitAtAppend) {
  const Record first = record_at(1);
  const Record second = record_at(2);
  const uint64_t both = frames_of({first, second}).size();
  for (uint64_t limit : {both, both - 1}) {
    TempDir tmp;
    auto opened = open_ok(tmp.path(), limit);
    ASSERT_TRUE(opened.store.append(first));
    auto st = opened.store.append(second);
    if (limit == both) {
      EXPECT_TRUE(st);
      EXPECT_EQ(fs::file_size(tmp / "records.log"), both);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().log_kind(), LogErrorKind::LogTooLarge);
      EXPECT_EQ(st.error().message, "log size of " + std::to_string(both) + " bytes exceeds configured limit of " +
                                          std::to_string(limit) + " bytes");
      EXPECT_EQ(opened.store.size(), 1u);
      EXPECT_EQ(opened.store.find(second.id), nullptr);
      EXPECT_EQ(fs::file_size(tmp / "records.log"), both - frames_of({second}).size());
    }
  }
}

TEST(LogStore, RoomCheckCoversEveryRecordAndWritesNothing) {
  const std::vector<Record> pair = {record_at(1), record_at(2)};
  const uint64_t both = frames_of(pair).size();
  struct Case {
    uint64_t limit;
    bool room;
  };
  for (const Case c : {Case{both, true}, Case{both - 1, false}, Case{both + 1, true}}) {
    TempDir tmp;
    auto opened = open_ok(tmp.path(), c.limit);
    auto st = opened.store.check_room(pair);
    EXPECT_EQ(st.has_value(), c.room) << c.limit;
    if (!c.room) {
      EXPECT_EQ(st.error().message, "log size of " + std::to_string(both) + " bytes exceeds configured limit of " +
                                          std::to_string(c.limit) + " bytes");
    }
    EXPECT_EQ(fs::file_size(tmp / "records.log"), 0u);
    EXPECT_EQ(opened.store.size(), 0u);
  }
  // The check counts what the file already holds, as the file system reports it.
  TempDir tmp;
  auto opened = open_ok(tmp.path(), both);
  ASSERT_TRUE(opened.store.append(pair[0]));
  EXPECT_TRUE(opened.store.check_room({&pair[1], 1}));
  EXPECT_FALSE(opened.store.check_room(pair));
}

TEST(LogStore, RoomCheckRefusesRecordsWithoutCanonicalBytes) {
  TempDir tmp;
  auto opened = open_ok(tmp.path());
  Record r = record_at(1);
  r.time = UINT64_MAX;
  auto st = opened.store.check_room({&r, 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().log_kind(), LogErrorKind::Io);
}

TEST(LogStore, SecondOpenInTheSameProcessIsLocked) {
  TempDir tmp;
  std::optional<LogStore::Opened> first = open_ok(tmp.path());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = LogStore::open(posix_file_system(), tmp.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().log_kind(), LogErrorKind::Locked);
    EXPECT_EQ(second.error().message, "log is already locked by another writer");
  }
  // Dropping the store alone keeps the directory: the lock handle is what holds it.
  std::unique_ptr<File> lock = std::move(first->lock);
  first.reset();
  EXPECT_FALSE(LogStore::open(posix_file_system(), tmp.path()));
  lock.reset();
  EXPECT_TRUE(LogStore::open(posix_file_system(), tmp.path()));
}

// Another process holding the directory: the open fails at once; when that process ends, by
// exiting or by being killed, the directory is free.
TEST(LogStore, LockHeldByAnotherProcess) {
  for (bool killed : {false, true}) {
    TempDir tmp;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto opened = LogStore::open(posix_file_system(), tmp.path());
      const char ok = opened ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);  // holds the lock until told or killed
      ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    auto second = LogStore::open(posix_file_system(), tmp.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "log is already locked by another writer");
    if (killed) {
      ::kill(child, SIGKILL);
    } else {
      (void)!::write(release[1], "x", 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(LogStore::open(posix_file_system(), tmp.path())) << (killed ? "after kill" : "after exit");
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
}

// Each file operation of an open, failed in turn: the open reports an error (`Locked` only for a
// held lock), leaves nothing open, and a later open sees the log as it was, torn tail cut.
TEST(LogStore, OpenSurvivesAFailureInEachFileOperation) {
  const std::string good = frames_of({record_at(1), record_at(2)});
  const std::string torn = good + frame_of(stored_json(record_at(3))).substr(0, 9);
  TempDir probe;
  write_bytes(probe / "records.log", torn);
  FaultFileSystem tracer;
  ASSERT_TRUE(LogStore::open(tracer, probe.path()));
  const auto trace = tracer.trace();
  ASSERT_GE(trace.size(), 8u);  // directory, lock file, lock, record file, size, reads, truncate, sync, seek
  for (size_t at = 0; at < trace.size(); ++at) {
    for (FaultKind kind : {FaultKind::NoSpace, FaultKind::IoError}) {
      TempDir tmp;
      write_bytes(tmp / "records.log", torn);
      FaultFileSystem faulty;
      faulty.fail_at(at, kind);
      auto opened = LogStore::open(faulty, tmp.path());
      const std::string where = std::string(testing::op_name(trace[at].op)) + " " + trace[at].file;
      ASSERT_FALSE(opened) << where;
      EXPECT_EQ(opened.error().log_kind(), LogErrorKind::Io) << where;
      EXPECT_TRUE(opened.error().message.starts_with("I/O error: injected: ")) << opened.error().message;
      auto again = LogStore::open(posix_file_system(), tmp.path());
      ASSERT_TRUE(again) << where << ": " << again.error().message;
      EXPECT_EQ(again->store.size(), 2u) << where;
      EXPECT_EQ(read_file(tmp / "records.log"), good) << where;
    }
  }
}

// A failed append leaves the records and the index as they were, whatever reached the file.
TEST(LogStore, FailedAppendChangesNothingInMemory) {
  TempDir probe;
  FaultFileSystem tracer;
  {
    auto opened = LogStore::open(tracer, probe.path());
    ASSERT_TRUE(opened);
    const size_t before = tracer.trace().size();
    ASSERT_TRUE(opened->store.append(record_at(1)));
    ASSERT_GT(tracer.trace().size(), before);
  }
  const auto trace = tracer.trace();
  size_t open_ops = 0;
  {
    FaultFileSystem counter;
    TempDir tmp;
    ASSERT_TRUE(LogStore::open(counter, tmp.path()));
    open_ops = counter.trace().size();
  }
  for (size_t at = open_ops; at < trace.size(); ++at) {
    for (FaultKind kind : {FaultKind::NoSpace, FaultKind::IoError, FaultKind::ShortThenFull}) {
      TempDir tmp;
      FaultFileSystem faulty;
      faulty.fail_at(at, kind);
      auto opened = LogStore::open(faulty, tmp.path());
      ASSERT_TRUE(opened);
      auto st = opened->store.append(record_at(1));
      const std::string where = std::string(testing::op_name(trace[at].op)) + " under " + testing::fault_name(kind);
      ASSERT_FALSE(st) << where;
      EXPECT_EQ(st.error().log_kind(), LogErrorKind::Io) << where;
      EXPECT_EQ(opened->store.size(), 0u) << where;
      EXPECT_EQ(opened->store.find(record_at(1).id), nullptr) << where;
    }
  }
}

// A short write that the disk then completes is no failure: the loop writes the rest.
TEST(LogStore, ShortWritesAreCompleted) {
  TempDir tmp;
  FaultFileSystem faulty;
  auto opened = LogStore::open(faulty, tmp.path());
  ASSERT_TRUE(opened);
  const size_t first_op = faulty.trace().size();
  ASSERT_TRUE(opened->store.append(record_at(1)));
  size_t write_at = 0;
  for (size_t i = first_op; i < faulty.trace().size(); ++i) {
    if (faulty.trace()[i].op == FileOp::Write) write_at = i + (faulty.trace().size() - first_op);
  }
  ASSERT_NE(write_at, 0u);
  faulty.fail_at(write_at, FaultKind::ShortOnly);
  ASSERT_TRUE(opened->store.append(record_at(2)));
  EXPECT_TRUE(faulty.fault_fired());
  EXPECT_EQ(read_file(tmp / "records.log"), frames_of({record_at(1), record_at(2)}));
}

}  // namespace
}  // namespace quillmar::log
