// The record builders: each of the Writer's six recording operations turns its arguments into one
// draft for the log writer, after every check it can decide from its arguments and the log's
// records. Whatever else a record needs (whether a candidate is live, whether a selection may
// choose, lineage, evidence thresholds) is the verifier's decision at commit, recorded, not raised.
//
// Plain C++ without the interpreter: the binding layer converts Python arguments into the
// argument structs below (type errors are its own), calls a builder, and raises a failure's
// message as ValueError. Nothing has been written when a builder fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/log/log_writer.h"
#include "core/source/artifact_ref.h"
#include "core/verify/rules.h"
#include "core/verify/state.h"

namespace quillmar::builders {

// What a builder may consult: the rules the log is committed under, the log (its records, found
// by id) and the state its records establish.
struct LogView {
  const verify::VerifierRules& rules;
  const log::LogWriter& log;
  const verify::DerivedState& state;
};

struct RequestArgs {
  std::string_view author;
  std::string_view objective;
};

struct RequirementArgs {
  std::string_view author;
  std::string_view request;  // record id text
  std::string_view key;
  std::string_view description;
  bool required = true;
  std::optional<std::string_view> expected_evidence;
  std::optional<std::string_view> provenance;
};

struct CandidateArgs {
  std::string_view author;
  std::string_view git_tree;
  std::optional<std::string_view> git_commit;
  std::string_view algo = "sha1";
  std::optional<std::string_view> note;
  std::optional<std::string_view> continues;
  std::optional<std::string_view> parent;
  std::optional<std::vector<std::string_view>> derives_from;  // given (even empty) or not
  std::optional<std::string_view> upgrades;
  std::optional<std::string> manifest;  // a directory path
  std::optional<std::vector<source::ArtifactInput>> artifacts;
};

struct EvaluateArgs {
  std::string_view author;
  std::string_view candidate;
  std::string_view criterion;
  bool passed = false;
  bool failed = false;
  std::optional<int64_t> score;
  std::optional<uint8_t> scale;
  std::optional<std::string_view> procedure;
  std::optional<std::vector<std::string_view>> uses;
  bool blocked = false;
  bool insufficient = false;
  bool stale = false;
  bool not_run = false;
  std::optional<std::string_view> evaluator;
  std::optional<std::string_view> evaluator_version;
  std::optional<std::string_view> procedure_hash;
  std::optional<std::string_view> input_hash;
  std::optional<std::string_view> basis;
  std::optional<std::vector<std::string_view>> requirements;
  std::optional<std::vector<source::ArtifactInput>> artifacts;
  bool attested = false;
  bool author_has_signer = false;  // the Writer holds a signing key for `author`
};

struct SelectArgs {
  std::string_view author;
  std::string_view objective;
  std::vector<std::string_view> consider;
  std::optional<std::vector<std::string_view>> choose;
  std::optional<std::vector<std::string_view>> uses_eval;
  bool none = false;
  std::optional<std::string_view> replaces;
  std::optional<std::string_view> rationale;
};

struct RetractArgs {
  std::string_view author;
  std::string_view target;  // record id text
  std::string_view reason;
};

// Each returns the draft, or the first failing check's message (ErrorCode::Refused, or
// ErrorCode::Malformed for an argument that does not parse, such as a record id).
[[nodiscard]] Result<log::RecordDraft> build_request(const LogView& log, const RequestArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_requirement(const LogView& log, const RequirementArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_candidate(const LogView& log, const CandidateArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_evaluation(const LogView& log, const EvaluateArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_selection(const LogView& log, const SelectArgs& args);
[[nodiscard]] Result<log::RecordDraft> build_retraction(const LogView& log, const RetractArgs& args);

}  // namespace quillmar::builders
