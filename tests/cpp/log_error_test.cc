#include "core/log/log_error.h"

#include <gtest/gtest.h>

#include "tests/cpp/test_support.h"

namespace quillmar::log {
namespace {

using model::ReasonCode;

TEST(LogError, DisplayedTexts) {
  struct Case {
    Error error;
    LogErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {LogError::locked(), LogErrorKind::Locked, "log is already locked by another writer"},
      {LogError::io(Error{ErrorCode::Io, "disk on fire"}), LogErrorKind::Io, "I/O error: disk on fire"},
      {LogError::undecodable_record("expected value at line 1 column 1"), LogErrorKind::Io,
       "I/O error: Failed to deserialize record: expected value at line 1 column 1"},
      {LogError::corrupt_intent(), LogErrorKind::CorruptIntent, "corrupted commit intent during recovery"},
      {LogError::poisoned(), LogErrorKind::Poisoned,
       "a commit entered its durable phase but did not finish; drop and reopen the writer"},
      {LogError::time_exhausted(), LogErrorKind::TimeExhausted,
       "logical time counter exhausted; log accepts no further commits"},
      {LogError::frame_too_large(4294967296), LogErrorKind::FrameTooLarge,
       "record frame of 4294967296 bytes exceeds the u32 length prefix; refusing to corrupt the log"},
      {LogError::log_too_large(18446744073709551615u, 67108864), LogErrorKind::LogTooLarge,
       "log size of 18446744073709551615 bytes exceeds configured limit of 67108864 bytes"},
      {LogError::replay_failed(std::nullopt), LogErrorKind::ReplayFailed, "existing log failed replay verification"},
      {LogError::replay_failed(ReasonCode::RefUnresolved), LogErrorKind::ReplayFailed,
       "existing log failed replay verification: RefUnresolved"},
      {LogError::replay_failed(ReasonCode::RequirementInvalid), LogErrorKind::ReplayFailed,
       "existing log failed replay verification: RequirementInvalid"},
      {LogError::state_mismatch(), LogErrorKind::StateMismatch,
       "derived state does not match the current log; rebuild it before committing"},
      {LogError::rules_mismatch(), LogErrorKind::RulesMismatch, "commit rules differ from the rules used to open this writer"},
      {LogError::json(Error{ErrorCode::NotCanonical, "integer 9007199254740992 exceeds the I-JSON safe range required by JCS"}),
       LogErrorKind::Json,
       "JSON error: integer 9007199254740992 exceeds the I-JSON safe range required by JCS"},
      {LogError::corrupt_frames(1654, "the bytes after its length prefix do not begin a record"), LogErrorKind::Corrupt,
       "record file is corrupt at byte offset 1654: the bytes after its length prefix do not begin a record; nothing "
       "was cut"},
      {LogError::record_file_replaced(), LogErrorKind::Replaced,
       "records.log is no longer the file this writer opened (renamed, removed or replaced); nothing was written; "
       "reopen the log"},
      {LogError::wrong_process(100, 200), LogErrorKind::WrongProcess,
       "this writer was opened by process 100 and cannot be used in process 200; open a new writer in this process"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.log_kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.query_kind(), std::nullopt) << c.text;
    EXPECT_EQ(c.error.message, c.text);
  }
}

// The failures that say the stored log contradicts itself, which callers report as corruption
// rather than as a failure of the file system or of the caller: the code says which, whatever the
// text looks like.
TEST(LogError, CorruptionIsTheLogContradictingItself) {
  struct Case {
    Error error;
    bool corruption;
  };
  const Case cases[] = {
      {LogError::corrupt_frames(0, "x"), true},
      {LogError::undecodable_record("expected value"), true},
      {LogError::replay_failed(ReasonCode::RefUnresolved), true},
      {LogError::corrupt_intent(), true},
      {LogError::io(Error{ErrorCode::Io, "Failed to deserialize record: looks alike, but is a file system's text"}), false},
      {LogError::locked(), false},
      {LogError::poisoned(), false},
      {LogError::log_too_large(2, 1), false},
      {LogError::record_file_replaced(), false},
      {LogError::wrong_process(1, 2), false},
      {LogError::state_mismatch(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_corruption(c.error), c.corruption) << c.error.message;
    EXPECT_EQ(c.error.code == ErrorCode::Corrupt, c.corruption) << c.error.message;
  }
}

// A lower layer's failure reported as an I/O error keeps that layer's code under the log's text.
TEST(LogError, IoErrorKeepsTheCauseCode) {
  struct Case {
    Error cause;
    ErrorCode code;
  };
  const Case cases[] = {
      {Error{ErrorCode::Io, "write records.log: No space left on device"}, ErrorCode::Io},
      {Error{ErrorCode::NotCanonical, "integer 9007199254740992 exceeds the I-JSON safe range required by JCS"},
       ErrorCode::NotCanonical},
  };
  for (const Case& c : cases) {
    const Error e = LogError::io(c.cause);
    EXPECT_EQ(e.log_kind(), LogErrorKind::Io) << c.cause.message;
    EXPECT_EQ(e.code, c.code) << c.cause.message;
    EXPECT_EQ(e.message, "I/O error: " + c.cause.message);
  }
  EXPECT_EQ(LogError::undecodable_record("x").log_kind(), LogErrorKind::Io);
}

TEST(LogError, ReplayReasonIsCarried) {
  EXPECT_EQ(LogError::replay_failed(ReasonCode::InvalidPayload).reason, ReasonCode::InvalidPayload);
  EXPECT_EQ(LogError::replay_failed(std::nullopt).reason, std::nullopt);
  EXPECT_EQ(LogError::locked().reason, std::nullopt);
}

TEST(LogError, RefusedDraftsNameWhatIsWrong) {
  const Error verdict = LogError::verdict_draft();
  EXPECT_EQ(verdict.log_kind(), LogErrorKind::DraftRefused);
  EXPECT_NE(verdict.message.find("Verdict"), std::string::npos);
  const Error space = LogError::foreign_space_draft(testing::filled(0xab), testing::filled(0x01));
  EXPECT_EQ(space.log_kind(), LogErrorKind::DraftRefused);
  EXPECT_NE(space.message.find("abababab"), std::string::npos);
  EXPECT_NE(space.message.find("01010101"), std::string::npos);
  EXPECT_LT(space.message.find("abababab"), space.message.find("01010101"));
}

}  // namespace
}  // namespace quillmar::log
