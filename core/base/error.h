// The one error vocabulary of the core: a small code that callers branch on, the message a person
// reads and, for a failure of the log or of a query, which of that subsystem's failures it is.
// Core functions return `Result<T>`; nothing throws across a core interface. A failure keeps its
// code and message as it travels up: a layer that reports it in its own terms adds words around
// the message, never a different code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base/reason_code.h"

namespace quillmar {

enum class ErrorCode : uint8_t {
  Malformed,     // the input is not what it must be: JSON syntax, shape, types, lengths
  Refused,       // well-formed input that a rule refuses (duplicates, a name with no meaning)
  Unknown,       // the input names something this build has no reader for (a schema id)
  NotCanonical,  // a value without canonical JSON bytes (the three number conditions)
  Io,            // the operating system failed: open, read, write, flush, lock
  Corrupt,       // stored data that contradicts itself
};

// Which failure of the log or of a query an error is. The kinds are the log's and the queries' own,
// defined with their layers (core/log/log_error.h, core/queries/query_error.h); an error carries
// one as a value of that type, which this layer only names: it knows no kind of either.
enum class LogErrorKind : uint8_t;
enum class QueryErrorKind : uint8_t;

struct Error {
  Error() = default;
  Error(ErrorCode code, std::string message, std::variant<std::monostate, LogErrorKind, QueryErrorKind> kind = {},
        std::optional<ReasonCode> reason = std::nullopt)
      : code(code), kind(kind), reason(reason), message(std::move(message)) {}

  ErrorCode code = ErrorCode::Malformed;
  // Which failure of the log or of a query this is; empty for the failures of the other layers.
  std::variant<std::monostate, LogErrorKind, QueryErrorKind> kind;
  // The reason code of a failed replay, when the replay gave one.
  std::optional<ReasonCode> reason;
  std::string message;

  bool operator==(const Error&) const = default;

  std::optional<LogErrorKind> log_kind() const { return alternative<LogErrorKind>(); }
  std::optional<QueryErrorKind> query_kind() const { return alternative<QueryErrorKind>(); }

 private:
  template <class K>
  std::optional<K> alternative() const {
    const K* k = std::get_if<K>(&kind);
    return k ? std::optional<K>(*k) : std::nullopt;
  }
};
// The kind and the reason sit where the code's padding was: every Result is as large as before.
static_assert(sizeof(Error) == sizeof(std::string) + alignof(std::string));

// libstdc++ 12 does not mark std::expected [[nodiscard]]: every function returning one is.
template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace quillmar
