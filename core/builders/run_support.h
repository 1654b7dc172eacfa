// What the run builders share: scopes, names from a fixed list, the records of the log an
// argument names, and the live record that a new one takes the key of.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/enum_names.h"
#include "core/json/quoted.h"
#include "core/model/payload.h"
#include "core/builders/builders.h"
#include "core/builders/draft_support.h"
#include "core/builders/run_builders.h"

namespace quillmar::builders {

// The scope given as 64 lowercase hex characters, or the rules' space when none is given.
[[nodiscard]] Result<Digest32> scope_argument(const LogView& log, std::optional<std::string_view> scope);

// "A, B or C": the names of E, for the messages that list what a value may be.
template <class E>
std::string names_listed() {
  const auto names = json::enum_names<E>();
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

// The value of E spelled exactly `text`, or "invalid {what} {text} (expected A, B or C)".
template <class E>
[[nodiscard]] Result<E> enum_argument(std::string_view what, std::string_view text) {
  if (auto value = json::parse_enum<E>(text)) return *value;
  return malformed("invalid " + std::string(what) + " " + json::quoted(text) + " (expected " + names_listed<E>() +
                   ")");
}

// "{what} must be non-empty" when `value` is empty.
[[nodiscard]] Status non_empty(std::string_view what, std::string_view value);

// The record of the log with this id when it is of `kind` and accepted; nullptr otherwise.
const model::Record* accepted_record(const LogView& log, const Digest32& id, model::RecordKind kind);

// "{what} {id} is not an accepted {kind} in this log", the id text quoted.
[[nodiscard]] std::unexpected<Error> not_accepted(std::string_view what, std::string_view id_text,
                                                  std::string_view kind);

// The record's payload read as T; empty when it does not read.
template <class T>
std::optional<T> payload_of(const model::Record& record) {
  auto read = model::read_payload_as<T>(
      std::string_view(reinterpret_cast<const char*>(record.data.data()), record.data.size()));
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The id argument parsed, then the record of the log it names (of any kind), or
// "{what} {id} is not a record of this log".
[[nodiscard]] Result<const model::Record*> record_argument(const LogView& log, std::string_view what,
                                                           std::string_view id_text);

// The accepted Request an argument names, with its payload.
struct NamedRequest {
  Digest32 id{};
  model::RequestData data;
};
[[nodiscard]] Result<NamedRequest> request_argument(const LogView& log, std::string_view id_text);

// An actor that capabilities and approvals are granted to: one the rules bind to the Provider
// role, the only role that may author an Action.
[[nodiscard]] Status acting_actor(const LogView& log, std::string_view actor);

// The action's payload from the arguments of `action`: the accepted Request it serves, a
// non-empty class, the request's scope (a scope given must be that one), an execution mode.
[[nodiscard]] Result<model::ActionData> action_payload(const LogView& log, const ActionArgs& args);

// Adds a Replace reference to `replaced` when there is one: the live record whose key the draft's
// record takes over.
void replace_live(log::RecordDraft& draft, const std::optional<Digest32>& replaced);

}  // namespace quillmar::builders
