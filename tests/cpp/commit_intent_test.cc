#include "core/log/commit_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cpp/fault_file_system.h"
#include "tests/cpp/log_test_support.h"
#include "tests/cpp/temp_dir.h"

namespace quillmar::log {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::FaultKind;
using testing::read_file;
using testing::TempDir;
using testing::write_bytes;

// The intent's bytes, spelled out: no whitespace, members in canonical order.
std::string expected_json(const Digest32& id, bool written) {
  std::string out = "{\"subject_id\":[";
  for (size_t i = 0; i < id.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(id[i]);
  }
  out += "],\"written\":";
  out += written ? "true}" : "false}";
  return out;
}

TEST(CommitIntent, CanonicalBytes) {
  Digest32 id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 37 + 3);
  for (bool written : {false, true}) {
    EXPECT_EQ(intent_json({id, written}), expected_json(id, written));
  }
  EXPECT_EQ(intent_json({testing::filled(255), false}), expected_json(testing::filled(255), false));
  EXPECT_EQ(intent_json({Digest32{}, true}), expected_json(Digest32{}, true));
}

TEST(CommitIntent, WriteReplacesAndRemoveDeletes) {
  TempDir tmp;
  auto dir = testing::open_dir(tmp.path());
  Directory& files = *dir;
  ASSERT_TRUE(write_intent(files, {testing::filled(1), false}));
  EXPECT_EQ(read_file(tmp / ".intent"), expected_json(testing::filled(1), false));
  EXPECT_FALSE(fs::exists(tmp / ".intent.intent.tmp"));  // renamed away
  ASSERT_TRUE(write_intent(files, {testing::filled(1), true}));
  EXPECT_EQ(read_file(tmp / ".intent"), expected_json(testing::filled(1), true));
  ASSERT_TRUE(remove_intent(files));
  EXPECT_FALSE(fs::exists(tmp / ".intent"));
  // Removing what is not there is no error.
  ASSERT_TRUE(remove_intent(files));
  // Only the staging file may stay behind.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(entry.path().filename(), ".intent.intent.tmp");
  }
  // Intents in turn, each written over the last one's bytes, each exactly its own.
  const Digest32 ids[] = {testing::filled(0), testing::filled(200), testing::filled(7), testing::filled(100)};
  for (const Digest32& id : ids) {
    for (bool written : {false, true}) {
      ASSERT_TRUE(write_intent(files, {id, written}));
      EXPECT_EQ(read_file(tmp / ".intent"), expected_json(id, written));
    }
    ASSERT_TRUE(remove_intent(files));
    EXPECT_FALSE(fs::exists(tmp / ".intent"));
  }
}

// A leftover staging file, longer, shorter or as long as the new intent, leaves nothing of its own
// in the intent.
TEST(CommitIntent, StaleStagingFileIsOverwritten) {
  const std::string intent = expected_json(testing::filled(9), true);
  for (size_t stale : {size_t{0}, size_t{1}, intent.size() - 1, intent.size(), intent.size() + 1, size_t{4096}}) {
    TempDir tmp;
    write_bytes(tmp / ".intent.intent.tmp", std::string(stale, 'z'));
    ASSERT_TRUE(write_intent(*testing::open_dir(tmp.path()), {testing::filled(9), true}));
    EXPECT_EQ(read_file(tmp / ".intent"), intent) << stale;
  }
}

// A failure at any step of an intent write is an I/O error, and the intent in place before it is
// still there, whole: never half of one. With and without a staging file left from before (which
// adds the cut to length).
TEST(CommitIntent, FailureAtEachStepLeavesAWholeIntent) {
  const std::string before = expected_json(testing::filled(1), false);
  for (bool stale_staging : {false, true}) {
    auto prepare = [&](const fs::path& dir) {
      ASSERT_TRUE(write_intent(*testing::open_dir(dir), {testing::filled(1), false}));
      if (stale_staging) write_bytes(dir / ".intent.intent.tmp", std::string(500, 'z'));
    };
    TempDir probe;
    prepare(probe.path());
    FaultFileSystem tracer;
    ASSERT_TRUE(write_intent(*testing::open_dir(probe.path(), tracer), {testing::filled(2), true}));
    const auto trace = tracer.trace();
    // open_directory, then open, write, [size, truncate,] sync, rename
    ASSERT_GE(trace.size(), stale_staging ? 7u : 5u);
    for (size_t at = 1; at < trace.size(); ++at) {
      for (FaultKind kind : {FaultKind::NoSpace, FaultKind::IoError, FaultKind::ShortThenFull}) {
        TempDir tmp;
        prepare(tmp.path());
        FaultFileSystem faulty;
        faulty.fail_at(at, kind);
        auto st = write_intent(*testing::open_dir(tmp.path(), faulty), {testing::filled(2), true});
        const std::string where = std::string(testing::op_name(trace[at].op)) + " under " + testing::fault_name(kind) +
                                  (stale_staging ? ", stale staging file" : "");
        ASSERT_FALSE(st) << where;
        EXPECT_EQ(st.error().log_kind(), LogErrorKind::Io) << where;
        EXPECT_EQ(read_file(tmp / ".intent"), before) << where;
        // The next write, without the fault, is whole.
        ASSERT_TRUE(write_intent(*testing::open_dir(tmp.path()), {testing::filled(3), false})) << where;
        EXPECT_EQ(read_file(tmp / ".intent"), expected_json(testing::filled(3), false)) << where;
      }
    }
  }
}

TEST(CommitIntent, RemoveFailureIsAnIoError) {
  TempDir tmp;
  ASSERT_TRUE(write_intent(*testing::open_dir(tmp.path()), {testing::filled(1), false}));
  FaultFileSystem faulty;
  auto dir = testing::open_dir(tmp.path(), faulty);
  faulty.fail_at(faulty.trace().size() + 1, FaultKind::IoError);  // stat, then the removal
  auto st = remove_intent(*dir);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().log_kind(), LogErrorKind::Io);
  EXPECT_TRUE(fs::exists(tmp / ".intent"));
  // A file whose metadata cannot be read counts as absent.
  FaultFileSystem blind;
  auto blind_dir = testing::open_dir(tmp.path(), blind);
  blind.fail_at(blind.trace().size(), FaultKind::IoError);
  EXPECT_TRUE(remove_intent(*blind_dir));
  EXPECT_TRUE(fs::exists(tmp / ".intent"));
}

}  // namespace
}  // namespace quillmar::log
