#include "core/log/log_error.h"

#include <string>

#include "core/crypto/digest.h"
#include "core/json/enum_names.h"

namespace quillmar::log {

using enum LogErrorKind;

LogError LogError::locked() { return {Locked, "log is already locked by another writer"}; }

LogError LogError::io(std::string_view description) { return {Io, "I/O error: " + std::string(description)}; }

LogError LogError::undecodable_record(std::string_view reader_message) {
  LogError e = io("Failed to deserialize record: " + std::string(reader_message));
  e.undecodable_ = true;
  return e;
}

LogError LogError::corrupt_frames(uint64_t offset, std::string_view detail) {
  return {Corrupt, "record file is corrupt at byte offset " + std::to_string(offset) + ": " + std::string(detail) +
                       "; nothing was cut"};
}

LogError LogError::corrupt_intent() { return {CorruptIntent, "corrupted commit intent during recovery"}; }

LogError LogError::poisoned() {
  return {Poisoned, "a commit entered its durable phase but did not finish; drop and reopen the writer"};
}

LogError LogError::time_exhausted() {
  return {TimeExhausted, "logical time counter exhausted; log accepts no further commits"};
}

LogError LogError::frame_too_large(uint64_t payload_length) {
  return {FrameTooLarge, "record frame of " + std::to_string(payload_length) +
                             " bytes exceeds the u32 length prefix; refusing to corrupt the log"};
}

LogError LogError::log_too_large(uint64_t size, uint64_t limit) {
  return {LogTooLarge, "log size of " + std::to_string(size) + " bytes exceeds configured limit of " +
                           std::to_string(limit) + " bytes"};
}

LogError LogError::replay_failed(std::optional<model::ReasonCode> reason) {
  std::string text = "existing log failed replay verification";
  if (reason) text += ": " + std::string(json::name(*reason));
  return {ReplayFailed, std::move(text), reason};
}

LogError LogError::state_mismatch() {
  return {StateMismatch, "derived state does not match the current log; rebuild it before committing"};
}

LogError LogError::rules_mismatch() { return {RulesMismatch, "commit rules differ from the rules used to open this writer"}; }

LogError LogError::json(std::string_view message) { return {Json, "JSON error: " + std::string(message)}; }

LogError LogError::record_file_replaced() {
  return {Replaced,
          "records.log is no longer the file this writer opened (renamed, removed or replaced); nothing was written; "
          "reopen the log"};
}

LogError LogError::wrong_process(int64_t opened_by, int64_t used_by) {
  return {WrongProcess, "this writer was opened by process " + std::to_string(opened_by) +
                            " and cannot be used in process " + std::to_string(used_by) +
                            "; open a new writer in this process"};
}

LogError LogError::verdict_draft() {
  return {DraftRefused, "a draft of kind Verdict cannot be committed: the writer appends every Verdict itself"};
}

LogError LogError::foreign_space_draft(const Digest32& draft_space, const Digest32& rules_space) {
  return {DraftRefused, "draft space " + crypto::to_lower_hex(draft_space) + " is not the space of the rules, " +
                            crypto::to_lower_hex(rules_space)};
}

Error LogError::error() const {
  switch (kind_) {
    case Locked:
    case Io:
      return {ErrorCode::Io, message_};
    case Corrupt:
    case CorruptIntent:
    case ReplayFailed:
    case StateMismatch:
      return {ErrorCode::Corrupt, message_};
    case Json:
      return {ErrorCode::NotCanonical, message_};
    case DraftRefused:
      return {ErrorCode::Malformed, message_};
    case Poisoned:
    case TimeExhausted:
    case FrameTooLarge:
    case LogTooLarge:
    case RulesMismatch:
    case Replaced:
    case WrongProcess:
      return {ErrorCode::Refused, message_};
  }
  return {ErrorCode::Io, message_};
}

}  // namespace quillmar::log
