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
    ASSERT_TRUE(frame) << frame.error().message;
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
      EXPECT_EQ(st.error().log_kind(), LogErrorKind::FrameTooLarge);
      EXPECT_EQ(st.error().message, "record frame of " + std::to_string(c.length) +
                                          " bytes exceeds the u32 length prefix; refusing to corrupt the log");
    }
  }
}

TEST(Frame, RecordWithoutCanonicalBytesIsAnIoError) {
  Record r = record_at(1);
  r.time = 9007199254740992;  // outside the safe integer range
  auto frame = encode_frame(r);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().log_kind(), LogErrorKind::Io);
  EXPECT_NE(frame.error().message.find("9007199254740992"), std::string::npos) << frame.error().message;
}

TEST(FrameScan, ReadsEveryCompleteFrame) {
  const std::vector<Record> records = {record_at(1), record_at(2, true), record_at(3)};
  const std::string bytes = frames_of(records);
  Padded padded(bytes);
  auto scan = scan_frames(padded.text());
  ASSERT_TRUE(scan) << scan.error().message;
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
    ASSERT_TRUE(scan) << "cut " << cut << ": " << scan.error().message;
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
  ASSERT_TRUE(scan) << scan.error().message;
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
      EXPECT_EQ(scan.error().log_kind(), LogErrorKind::Io) << c.what;
      EXPECT_TRUE(scan.error().message.starts_with("I/O error: Failed to deserialize record: "))
          << c.what << ": " << scan.error().message;
    }
  }
}

// What may follow the last complete frame. A torn frame is a strict prefix of one frame as the
// writer appends it: part of a length prefix, or a prefix the limit allows and the start of a
// record that does not yet close. Anything else is damage before the end, and cutting it would
// drop acknowledged records: the scan fails, naming where the frame starts.
TEST(FrameScan, TailAfterTheLastCompleteFrame) {
  const std::string good = frame_of(stored_json(record_at(1)));
  const std::string next_json = stored_json(record_at(2));
  const std::string next = frame_of(next_json);
  // A length prefix of `n` followed by `payload`.
  auto announcing = [](uint32_t n, std::string_view payload) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
    return out.append(payload);
  };
  struct Case {
    std::string_view what;
    std::string tail;
    uint64_t limit;
    std::string_view corrupt;  // empty: a torn frame, cut; else part of the message
  };
  const uint64_t kDefault = DEFAULT_MAX_LOG_BYTES;
  const uint64_t exact_room = good.size() + 4 + 100;  // a frame of 100 bytes after `good` ends at the limit
  const Case cases[] = {
      {"one byte of a prefix", std::string("\x00", 1), kDefault, ""},
      {"three bytes of a prefix", std::string("\x00\x00\x00", 3), kDefault, ""},
      // Fewer bytes than a prefix hold no record, whatever they are: cutting them loses nothing.
      {"three stray bytes", "\xff\xff\xff", kDefault, ""},
      {"a whole prefix, nothing after it", next.substr(0, 4), kDefault, ""},
      {"a prefix and the record's first byte", next.substr(0, 5), kDefault, ""},
      {"all but the last byte of the frame", next.substr(0, next.size() - 1), kDefault, ""},
      {"braces and an escaped quote inside a string", announcing(500, R"({"a":"}]}\"}x)"), kDefault, ""},
      {"a prefix reaching exactly the limit", announcing(100, "{"), exact_room, ""},
      {"a prefix reaching one byte past the limit", announcing(101, "{"), exact_room, "more than a log of at most"},
      {"a prefix announcing 4 GiB", std::string("\xff\xff\xff\xff{", 5), kDefault, "announces 4294967295 bytes"},
      {"payload that does not begin a record", announcing(500, "x{"), kDefault, "do not begin a record"},
      {"a complete record behind a prefix announcing more", announcing(5000, next_json), kDefault,
       "a record closes after"},
      {"an empty object behind a prefix announcing more", announcing(5, "{}"), kDefault, "closes after 2 of them"},
      {"a record and the frames after it, behind an enlarged prefix",
       announcing(static_cast<uint32_t>(next_json.size() + 10000), next_json) + next + next, kDefault,
       "a record closes after"},
  };
  for (const Case& c : cases) {
    const std::string bytes = good + c.tail;
    Padded padded(bytes);
    auto scan = scan_frames(padded.text(), c.limit);
    if (c.corrupt.empty()) {
      ASSERT_TRUE(scan) << c.what << ": " << scan.error().message;
      EXPECT_EQ(scan->records.size(), 1u) << c.what;
      EXPECT_EQ(scan->complete_bytes, good.size()) << c.what;
      continue;
    }
    ASSERT_FALSE(scan) << c.what;
    EXPECT_EQ(scan.error().log_kind(), LogErrorKind::Corrupt) << c.what;
    EXPECT_EQ(scan.error().code, ErrorCode::Corrupt) << c.what;
    const std::string& message = scan.error().message;
    EXPECT_TRUE(message.starts_with("record file is corrupt at byte offset " + std::to_string(good.size()) + ": "))
        << c.what << ": " << message;
    EXPECT_NE(message.find(c.corrupt), std::string::npos) << c.what << ": " << message;
  }
}

// One bit flipped in any length prefix of a log is never taken for a torn tail: every flip of
// every prefix fails the scan, at the flipped frame. A prefix made smaller or larger within the
// file splits a record (it does not parse); one made larger than the rest of the file leaves a
// complete record behind it.
TEST(FrameScan, EveryBitFlipInEveryLengthPrefixIsCaught) {
  std::vector<Record> records;
  for (uint64_t t = 1; t <= 30; ++t) records.push_back(record_at(t, t % 4 == 0));
  const std::string whole = frames_of(records);
  std::vector<size_t> offsets;
  for (size_t p = 0, i = 0; i < records.size(); ++i) {
    offsets.push_back(p);
    p += 4 + stored_json(records[i]).size();
  }
  size_t corrupt = 0, undecodable = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    for (int bit = 0; bit < 32; ++bit) {
      std::string bytes = whole;
      bytes[offsets[i] + static_cast<size_t>(bit / 8)] ^= static_cast<char>(0x80 >> (bit % 8));
      Padded padded(bytes);
      auto scan = scan_frames(padded.text());
      const std::string where = "record " + std::to_string(i) + ", bit " + std::to_string(bit);
      ASSERT_FALSE(scan) << where << ": " << scan->records.size() << " records read";
      if (scan.error().log_kind() == LogErrorKind::Corrupt) {
        ++corrupt;
        EXPECT_TRUE(scan.error().message.starts_with("record file is corrupt at byte offset " +
                                                       std::to_string(offsets[i]) + ": "))
            << where << ": " << scan.error().message;
      } else {
        ++undecodable;
        EXPECT_TRUE(scan.error().message.starts_with("I/O error: Failed to deserialize record: ")) << where;
      }
      EXPECT_EQ(scan.error().code, ErrorCode::Corrupt) << where;
    }
  }
  // Both ways of failing occur: the flips toward the end of the file are the ones that used to be cut.
  EXPECT_GT(corrupt, 0u);
  EXPECT_GT(undecodable, 0u);
}

}  // namespace
}  // namespace quillmar::log
