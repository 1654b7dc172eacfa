/*
 * Builds each Error the log subsystem reports through one helper that pairs an ErrorCode with a
 * LogErrorKind, a fixed text and, where given, a replay reason. Wrappers of a lower layer's
 * failure (io, json) keep the cause's code under the log's text, so callers can still branch on
 * it. The texts that carry numbers or digests build them with std::to_string and lower-case hex.
 */
#include "core/log/log_error.h"

#include <string>

#include "core/crypto/digest.h"
#include "core/json/enum_names.h"

namespace quillmar::log {

using enum LogErrorKind;

namespace {

// The reason defaults to none; only replay_failed and json pass one on.
Error make(ErrorCode code, LogErrorKind kind, std::string message, std::optional<model::ReasonCode> reason = {}) {
  return Error{code, std::move(message), kind, reason};
}

}  // namespace

Error LogError::locked() { return make(ErrorCode::Refused, Locked, "log is already locked by another writer"); }

// The kind becomes Io but the code stays the cause's, so a failure the file layer reported as
// Refused is still Refused here.
Error LogError::io(const Error& cause) { return make(cause.code, Io, "I/O error: " + cause.message); }

Error LogError::undecodable_record(std::string_view reader_message) {
  // The text reads like an I/O error, but the code is Corrupt, so is_corruption holds for it while
  // the kind stays Io.
  return make(ErrorCode::Corrupt, Io, "I/O error: Failed to deserialize record: " + std::string(reader_message));
}

// For offset 120 and detail "x" the text is "record file is corrupt at byte offset 120: x; nothing
// was cut".
Error LogError::corrupt_frames(uint64_t offset, std::string_view detail) {
  return make(ErrorCode::Corrupt, Corrupt,
              "record file is corrupt at byte offset " + std::to_string(offset) + ": " + std::string(detail) +
                  "; nothing was cut");
}

Error LogError::corrupt_intent() {
  return make(ErrorCode::Corrupt, CorruptIntent, "corrupted commit intent during recovery");
}

Error LogError::poisoned() {
  return make(ErrorCode::Refused, Poisoned,
              "a commit entered its durable phase but did not finish; drop and reopen the writer");
}

Error LogError::time_exhausted() {
  return make(ErrorCode::Refused, TimeExhausted, "logical time counter exhausted; log accepts no further commits");
}

Error LogError::frame_too_large(uint64_t payload_length) {
  return make(ErrorCode::Refused, FrameTooLarge,
              "record frame of " + std::to_string(payload_length) +
                  " bytes exceeds the u32 length prefix; refusing to corrupt the log");
}

Error LogError::log_too_large(uint64_t size, uint64_t limit) {
  return make(ErrorCode::Refused, LogTooLarge,
              "log size of " + std::to_string(size) + " bytes exceeds configured limit of " + std::to_string(limit) +
                  " bytes");
}

// The reason is named in the text and also kept in the Error; without one the text ends after
// "verification".
Error LogError::replay_failed(std::optional<model::ReasonCode> reason) {
  std::string text = "existing log failed replay verification";
  if (reason) text += ": " + std::string(json::name(*reason));
  return make(ErrorCode::Corrupt, ReplayFailed, std::move(text), reason);
}

Error LogError::state_mismatch() {
  return make(ErrorCode::Refused, StateMismatch,
              "derived state does not match the current log; rebuild it before committing");
}

Error LogError::rules_mismatch() {
  return make(ErrorCode::Refused, RulesMismatch, "commit rules differ from the rules used to open this writer");
}

// The cause's reason is carried along as well as its code, unlike io, which keeps only the code.
Error LogError::json(const Error& cause) {
  return make(cause.code, Json, "JSON error: " + cause.message, cause.reason);
}

Error LogError::record_file_replaced() {
  return make(ErrorCode::Refused, Replaced,
              "records.log is no longer the file this writer opened (renamed, removed or replaced); nothing was "
              "written; reopen the log");
}

// Both process ids are written in decimal in the text.
Error LogError::wrong_process(int64_t opened_by, int64_t used_by) {
  return make(ErrorCode::Refused, WrongProcess,
              "this writer was opened by process " + std::to_string(opened_by) + " and cannot be used in process " +
                  std::to_string(used_by) + "; open a new writer in this process");
}

Error LogError::verdict_draft() {
  return make(ErrorCode::Malformed, DraftRefused,
              "a draft of kind Verdict cannot be committed: the writer appends every Verdict itself");
}

// Both digests appear in the text as lower-case hex, draft space first.
Error LogError::foreign_space_draft(const Digest32& draft_space, const Digest32& rules_space) {
  return make(ErrorCode::Malformed, DraftRefused,
              "draft space " + crypto::to_lower_hex(draft_space) + " is not the space of the rules, " +
                  crypto::to_lower_hex(rules_space));
}

}  // namespace quillmar::log
