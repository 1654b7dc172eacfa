// The one error vocabulary of the core: a small code that callers branch on, and the message a
// person reads. Core functions return `Result<T>`; nothing throws across a core interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace quillmar {

enum class ErrorCode : uint8_t {
  Malformed,     // the input is not what it must be: JSON syntax, shape, types, lengths
  Refused,       // well-formed input that a rule refuses (duplicates, a name with no meaning)
  Unknown,       // the input names something this build has no reader for (a schema id)
  NotCanonical,  // a value without canonical JSON bytes (the three number conditions)
  Io,            // the operating system failed: open, read, write, flush, lock
  Corrupt,       // stored data that contradicts itself
};

struct Error {
  ErrorCode code = ErrorCode::Malformed;
  std::string message;
  bool operator==(const Error&) const = default;
};

// libstdc++ 12 does not mark std::expected [[nodiscard]]: every function returning one is.
template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

}  // namespace quillmar
