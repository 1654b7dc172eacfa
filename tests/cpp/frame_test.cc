#include "core/log/frame.h"

#include <gtest/gtest.h>

#include "tests/cpp/log_test_support.h"

namespace quillmar::log {
namespace {

using model::Record;
using testing::frame_of;
using testing::frames_of;
using testing::Padded;
using testing::record_at;
using testing::stored_json;

TEST(Frame, EncodesLengthBigEndianThenStoredForm) {
  for (bool signed_record : {false, true}) {
    const Record r = record_at(7, signed_record);
    auto frame = encode_frame(r);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->bytes, frame_of(stored_json(r)));
    EXPECT_EQ(frame->payload(), stored_json(r));
    EXPECT_EQ(frame->size(), 4 + stored_json(r).size());
  }
}

TEST(Frame, LengthPrefixBytes) {
  // A payload of more than 256 bytes, so that two bytes of the prefix are in use.
  Record r = record_at(1);
  r.data.assign(300, 'x');
  auto frame = encode_frame(r);
  ASSERT_TRUE(frame);
  const uint64_t n = frame->payload().size();
  EXPECT_EQ(static_cast<uint8_t>(frame->bytes[0]), (n >> 24) & 0xff);
  EXPECT_EQ(static_cast<uint8_t>(frame->bytes[1]), (n >> 16) & 0xff);
  EXPECT_EQ(static_cast<uint8_t>(frame->bytes[2]), (n >> 8) & 0xff);
  EXPECT_EQ(static_cast<uint8_t>(frame->bytes[3]), n & 0xff);
  EXPECT_GT(n, 255u);  // the second-lowest byte is in use
}

TEST(Frame, LengthLimitOfThePrefix) {
  struct Case {
    uint64_t length;
    bool fits;
  };
  const Case cases[] = {{0, true}, {4294967295u, true}, {4294967296u, false}, {UINT64_MAX, false}};
  for (const Case& c : cases) {
    auto st = check_frame_length(c.length);
    EXPECT_EQ(st.has_value(), c.fits) << c.length;
    if (!c.fits) {
      EXPECT_EQ(st.error().kind(), LogErrorKind::FrameTooLarge);
      EXPECT_EQ(st.error().message(), "record frame of " + std::to_string(c.length) +
                                          " bytes exceeds the u32 length prefix; refusing to corrupt the log");
    }
  }
}

TEST(Frame, RecordWithoutCanonicalBytesIsAnIoError) {
  Record r = record_at(1);
  r.time = 9007199254740992;  // outside the safe integer range
  auto frame = encode_frame(r);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind(), LogErrorKind::Io);
  EXPECT_NE(frame.error().message().find("9007199254740992"), std::string::npos) << frame.error().message();
}

TEST(FrameScan, ReadsEveryCompleteFrame) {
  const std::vector<Record> records = {record_at(1), record_at(2, true), record_at(3)};
  const std::string bytes = frames_of(records);
  Padded padded(bytes);
  auto scan = scan_frames(padded.text());
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->records, records);
  EXPECT_EQ(scan->complete_bytes, bytes.size());
}

TEST(FrameScan, EmptyInput) {
  Padded padded("");
  auto scan = scan_frames(padded.text());
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->records.empty());
  EXPECT_EQ(scan->complete_bytes, 0u);
}

// A file cut after any byte of its last frame keeps every frame before it and reports where the
// complete frames end.
TEST(FrameScan, TornLastFrameAtEveryByte) {
  const std::vector<Record> records = {record_at(1), record_at(2)};
  const std::string first = frame_of(stored_json(records[0]));
  const std::string whole = frames_of(records);
  for (size_t cut = first.size(); cut < whole.size(); ++cut) {
    Padded padded(std::string_view(whole).substr(0, cut));
    auto scan = scan_frames(padded.text());
    ASSERT_TRUE(scan) << "cut " << cut << ": " << scan.error().message();
    ASSERT_EQ(scan->records.size(), 1u) << "cut " << cut;
    EXPECT_EQ(scan->records[0], records[0]);
    EXPECT_EQ(scan->complete_bytes, first.size()) << "cut " << cut;
  }
}

TEST(FrameScan, PayloadMayEndInWhitespace) {
  const Record r = record_at(1);
  const std::string bytes = frame_of(stored_json(r) + " \n\t\r ");
  Padded padded(bytes);
  auto scan = scan_frames(padded.text());
  ASSERT_TRUE(scan) << scan.error().message();
  ASSERT_EQ(scan->records.size(), 1u);
  EXPECT_EQ(scan->records[0], r);
}

// A complete frame that does not hold a record fails the scan: only an incomplete last frame is torn.
TEST(FrameScan, CompleteFramesThatAreNotRecords) {
  const std::string good = frame_of(stored_json(record_at(1)));
  const std::string json = stored_json(record_at(2));
  struct Case {
    std::string_view what;
    std::string frame;
  };
  const Case cases[] = {
      {"empty payload", frame_of("")},
      {"not JSON", frame_of("{\"id\":")},
      {"JSON but not a record", frame_of("{}")},
      {"trailing garbage after the record", frame_of(json + "x")},
      {"two records in one frame", frame_of(json + json)},
      {"an array", frame_of("[1,2,3]")},
  };
  for (const Case& c : cases) {
    for (bool last : {true, false}) {
      const std::string bytes = good + c.frame + (last ? "" : good);
      Padded padded(bytes);
      auto scan = scan_frames(padded.text());
      ASSERT_FALSE(scan) << c.what;
      EXPECT_EQ(scan.error().kind(), LogErrorKind::Io) << c.what;
      EXPECT_TRUE(scan.error().message().starts_with("I/O error: Failed to deserialize record: "))
          << c.what << ": " << scan.error().message();
    }
  }
}

TEST(FrameScan, PrefixAnnouncingMoreThanTheFileIsTorn) {
  const std::string good = frame_of(stored_json(record_at(1)));
  const std::string cases[] = {
      good + std::string("\xff\xff\xff\xff", 4),
      good + std::string("\x00\x00\x00\x05{}", 6),
      good + std::string("\x00", 1),
      good + std::string("\x00\x00\x00", 3),
  };
  for (const std::string& bytes : cases) {
    Padded padded(bytes);
    auto scan = scan_frames(padded.text());
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->records.size(), 1u);
    EXPECT_EQ(scan->complete_bytes, good.size());
  }
}

}  // namespace
}  // namespace quillmar::log
