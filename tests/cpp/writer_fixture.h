// Rules and drafts for tests that commit through a log writer: Requests by a user, Requirements
// on them, and drafts the verifier rejects.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log/log_writer.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/verify/rules.h"

namespace quillmar::testing {

inline verify::VerifierRules writer_rules() {
  using model::AuthorRole;
  using model::RecordKind;
  verify::VerifierRules rules;
  rules.space = model::default_space_id();
  rules.kind_schema_map = {
      {model::schema_id("quillmar.request.v1"), RecordKind::Request},
      {model::schema_id("quillmar.requirement.v1"), RecordKind::Requirement},
      {model::schema_id("quillmar.verdict.v1"), RecordKind::Verdict},
  };
  rules.author_roles = {{"alice", AuthorRole::User}, {"agent", AuthorRole::Provider}};
  rules.max_context_records = 200;
  return rules;
}

inline std::vector<uint8_t> payload_of(const model::Payload& p) {
  auto bytes = model::payload_bytes(p);
  EXPECT_TRUE(bytes.has_value());
  const std::string s = bytes.value_or("");
  return {s.begin(), s.end()};
}

// A Request by "alice"; with a parent, caused by it.
inline log::RecordDraft request_draft(std::string objective, std::optional<Digest32> parent = std::nullopt,
                                      std::string author = "alice") {
  log::RecordDraft d;
  d.author = {std::move(author), model::AuthorRole::User, std::nullopt};
  d.space = model::default_space_id();
  d.thread = d.space;
  d.schema = model::schema_id("quillmar.request.v1");
  d.kind = model::RecordKind::Request;
  model::RequestData data;
  data.objective = std::move(objective);
  data.parent_request_id = parent;
  d.data = payload_of(data);
  if (parent) d.refs.push_back({model::RefType::Cause, *parent});
  return d;
}

// A Requirement on a Request, by "alice".
inline log::RecordDraft requirement_draft(const Digest32& request, std::string key) {
  log::RecordDraft d;
  d.author = {"alice", model::AuthorRole::User, std::nullopt};
  d.space = model::default_space_id();
  d.thread = d.space;
  d.schema = model::schema_id("quillmar.requirement.v1");
  d.kind = model::RecordKind::Requirement;
  model::RequirementData data;
  data.key = std::move(key);
  data.description = "must hold";
  d.data = payload_of(data);
  d.refs.push_back({model::RefType::Cause, request});
  return d;
}

// A Request the verifier rejects: its author is not bound to a role by the rules.
inline log::RecordDraft rejected_draft(std::string objective) {
  return request_draft(std::move(objective), std::nullopt, "mallory");
}

// Opens a writer and the state of its log; fails the test when either cannot be had.
struct OpenWriter {
  std::optional<log::LogWriter> writer;
  log::TrackedState state;
};

inline OpenWriter open_writer(const std::filesystem::path& dir, const verify::VerifierRules& rules,
                              uint64_t max_log_bytes = log::DEFAULT_MAX_LOG_BYTES,
                              log::FileSystem& fs = log::posix_file_system()) {
  OpenWriter w;
  auto opened = log::LogWriter::open(dir, rules, max_log_bytes, fs);
  EXPECT_TRUE(opened) << opened.error().message;
  if (!opened) return w;
  w.writer.emplace(std::move(*opened));
  auto state = w.writer->initial_state(rules);
  EXPECT_TRUE(state) << "initial state";
  if (state) w.state = std::move(*state);
  return w;
}

}  // namespace quillmar::testing
