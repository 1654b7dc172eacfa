// The error vocabulary of the log: what went wrong with a log directory, a commit or a recovery,
// and the exact text a person reads. Shaped like the core's `Error` (a kind to branch on and the
// message), with the one extra value a caller may need: the reason code of a failed replay.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/digest32.h"
#include "core/base/error.h"
#include "core/model/reason_code.h"

namespace quillmar::log {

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

class LogError {
 public:
  // Every text of the log subsystem is made by one of these and nowhere else.
  static LogError locked();
  static LogError io(std::string_view description);
  // A complete frame whose payload is not a record; the reader's text inside.
  static LogError undecodable_record(std::string_view reader_message);
  // Frames that are damaged before the end of the file: `offset` is where the frame starts.
  static LogError corrupt_frames(uint64_t offset, std::string_view detail);
  static LogError corrupt_intent();
  static LogError poisoned();
  static LogError time_exhausted();
  static LogError frame_too_large(uint64_t payload_length);
  static LogError log_too_large(uint64_t size, uint64_t limit);
  static LogError replay_failed(std::optional<model::ReasonCode> reason);
  static LogError state_mismatch();
  static LogError rules_mismatch();
  static LogError json(std::string_view message);
  static LogError record_file_replaced();
  static LogError wrong_process(int64_t opened_by, int64_t used_by);
  static LogError verdict_draft();
  static LogError foreign_space_draft(const Digest32& draft_space, const Digest32& rules_space);

  LogErrorKind kind() const { return kind_; }
  // The displayed text.
  const std::string& message() const { return message_; }
  // The reason code of a failed replay, when the replay gave one.
  std::optional<model::ReasonCode> reason() const { return reason_; }
  // Whether the stored log contradicts itself: a frame that is not a record, damaged frames, a
  // log that does not replay, an intent recovery cannot square with the records.
  bool is_corruption() const {
    return kind_ == LogErrorKind::Corrupt || kind_ == LogErrorKind::CorruptIntent ||
           kind_ == LogErrorKind::ReplayFailed || undecodable_;
  }
  // The same failure in the core's vocabulary, for callers that speak only that.
  Error error() const;

  bool operator==(const LogError&) const = default;

 private:
  LogError(LogErrorKind kind, std::string message, std::optional<model::ReasonCode> reason = std::nullopt)
      : kind_(kind), message_(std::move(message)), reason_(reason) {}
  LogErrorKind kind_;
  std::string message_;
  std::optional<model::ReasonCode> reason_;
  bool undecodable_ = false;  // an `Io` error about a frame's payload, not about the file system
};

template <class T>
using LogResult = std::expected<T, LogError>;
using LogStatus = LogResult<void>;

inline std::unexpected<LogError> fail(LogError e) { return std::unexpected(std::move(e)); }
// An operating-system failure reported by the file layer, as the log reports it.
inline std::unexpected<LogError> fail_io(const Error& e) { return std::unexpected(LogError::io(e.message)); }

}  // namespace quillmar::log
