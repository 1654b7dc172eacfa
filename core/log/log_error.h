// The failures of the log: what went wrong with a log directory, a commit or a recovery, and the
// exact text a person reads. Each is an `Error` whose kind is a `LogErrorKind`; a failure of a lower
// layer that a commit meets (a record that cannot be signed or sealed, a derived state that cannot
// be updated) is passed on as that layer reported it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/model/reason_code.h"

namespace quillmar {

// The failures of the log subsystem (its `LogError` set, made in log_error.cc). An `Error` carries
// one as its kind (core/base/error.h names the type; its values are the log's).
enum class LogErrorKind : uint8_t {
  Locked,
  Io,
  CorruptIntent,
  Poisoned,
  TimeExhausted,
  FrameTooLarge,
  LogTooLarge,
  ReplayFailed,
  StateMismatch,
  RulesMismatch,
  Json,
  // The record file contradicts the frame format in a way no interrupted append explains.
  Corrupt,
  // The directory's `records.log` is no longer the file the writer has open.
  Replaced,
  // The writer was opened by another process (this one is a fork of it).
  WrongProcess,
  // A draft the writer must never append: the verifier would reject it, and its Verdict could not
  // be replayed, so one such commit would leave the log unverifiable for good.
  DraftRefused,
};

}  // namespace quillmar

namespace quillmar::log {

using quillmar::LogErrorKind;

// Every text of the log subsystem is made by one of these and nowhere else.
struct LogError {
  LogError() = delete;

  static Error locked();
  // A lower layer's failure that the log reports as an I/O error (an operating-system failure, a
  // record without canonical bytes to frame), keeping the cause's code under the log's text.
  static Error io(const Error& cause);
  // A complete frame whose payload is not a record; the reader's text inside. The text is that of
  // an I/O error; the code says what it is: a stored record that contradicts the format.
  static Error undecodable_record(std::string_view reader_message);
  // Frames that are damaged before the end of the file: `offset` is where the frame starts.
  static Error corrupt_frames(uint64_t offset, std::string_view detail);
  static Error corrupt_intent();
  static Error poisoned();
  static Error time_exhausted();
  static Error frame_too_large(uint64_t payload_length);
  static Error log_too_large(uint64_t size, uint64_t limit);
  static Error replay_failed(std::optional<model::ReasonCode> reason);
  static Error state_mismatch();
  static Error rules_mismatch();
  // A lower layer's failure inside a commit or a recovery (signing, sealing, building a Verdict,
  // rebuilding or advancing the derived state): the log's "JSON error" text around the cause's
  // text, and the cause's code and replay reason, so a caller branches on what really failed.
  static Error json(const Error& cause);
  static Error record_file_replaced();
  static Error wrong_process(int64_t opened_by, int64_t used_by);
  static Error verdict_draft();
  static Error foreign_space_draft(const Digest32& draft_space, const Digest32& rules_space);
};

// Whether the stored log contradicts itself: a frame that is not a record, damaged frames, a log
// that does not replay, an intent recovery cannot square with the records.
inline bool is_corruption(const Error& e) { return e.code == ErrorCode::Corrupt; }

// An operating-system failure reported by the file layer, as the log reports it.
[[nodiscard]] inline std::unexpected<Error> fail_io(const Error& cause) { return fail(LogError::io(cause)); }

}  // namespace quillmar::log
