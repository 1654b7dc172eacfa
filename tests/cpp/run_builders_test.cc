// The builders of the run kinds: every refusal they raise, the draft each one builds, the
// references they find in the log, and the verdicts the verifier gives the records they make.
#include "core/builders/run_builders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/crypto/ed25519.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "core/verify/approval_digest.h"
#include "tests/cpp/temp_dir.h"
#include "tests/cpp/writer_fixture.h"

namespace quillmar::builders {
namespace {

using log::RecordDraft;
using model::AuthorRole;
using model::RecordKind;
using model::Ref;
using model::RefType;
using testing::TempDir;

// A well-formed record id that the tests use as one naming no record of the log.
const std::string kUnknownId(64, 'e');
// A valid scope other than the default space; each "cc" pair is the byte 0xcc, which
// CapabilityDraft rebuilds with fill(0xcc).
const std::string kOtherScope(64, 'c');

// Lowercase hex, the form the builders take record ids in.
std::string hex(const Digest32& d) { return crypto::to_lower_hex(d); }

// A digest as the JSON array of its 32 integers, written out here without the canonical writer.
std::string ints(const Digest32& d) {
  std::string out = "[";
  // A comma goes before every element but the first, so a digest of 0xcc bytes gives
  // "[204,204,...,204]".
  for (size_t i = 0; i < d.size(); ++i) out += (i ? "," : "") + std::to_string(d[i]);
  return out + "]";
}

// The payload bytes as text, so tests can compare a draft's data with an expected JSON string.
std::string data_text(const RecordDraft& d) { return std::string(d.data.begin(), d.data.end()); }
// Lets a failure message be streamed whether the result holds a draft or an error.
std::string message_of(const Result<RecordDraft>& r) { return r ? "<no error>" : r.error().message; }

const crypto::SigningKey& executor_key() {
  // Static, so every call returns the same key, derived from a fixed seed of 32 bytes of 7;
  // run_rules pins its public key for "ext", and commits signed with it come from that author.
  static const crypto::SigningKey key = *crypto::SigningKey::from_seed(std::vector<uint8_t>(32, 7));
  return key;
}

// Every schema mapped to its kind; one actor per role and a second Provider; "ext" an Executor
// whose key is pinned; every summary type but StateSnapshot allowed.
verify::VerifierRules run_rules() {
  verify::VerifierRules r;
  r.space = model::default_space_id();
  // Each known schema is mapped to its own kind, so every schema the builders choose is one the
  // verifier accepts.
  for (const model::SchemaInfo& s : model::known_schemas()) r.kind_schema_map.emplace(s.id, s.kind);
  r.author_roles = {{"alice", AuthorRole::User},       {"agent", AuthorRole::Provider},
                    {"agent2", AuthorRole::Provider},  {"sys", AuthorRole::System},
                    {"runner", AuthorRole::Executor},  {"ext", AuthorRole::Executor},
                    {"ver", AuthorRole::Verifier}};
  // Only "ext" has a pinned key; "runner", the other Executor, has none, which the External result
  // cases rely on.
  r.author_keys = {{"ext", {executor_key().public_key()}}};
  // StateSnapshot is left out so that a summary of that type is refused by the builder.
  r.allowed_summary_types = {model::SummaryType::Procedure, model::SummaryType::Pattern, model::SummaryType::Lesson};
  // A fixed upper bound placed in the rules; no test here approaches it.
  r.max_context_records = 200;
  return r;
}

json::JsonValue params() { return json::JsonObject{{"target", "staging"}, {"attempts", uint64_t{3}}}; }

// Public: the tables of cases below drive the fixture from lambdas.
class RunBuilders : public ::testing::Test {
 public:
  // tmp_ is declared before rules_ and w_, so it is built first and its path exists when the
  // writer is opened; rules_ is likewise ready before open_writer reads it.
  RunBuilders() : rules_(run_rules()), w_(testing::open_writer(tmp_.path(), rules_)) {}

  // Built anew on each call, so a builder always sees the writer's current records and state
  // rather than a snapshot.
  LogView view() const { return {rules_, *w_.writer, w_.state.get()}; }

  // Commits a built draft and returns the subject id; the verdict must be `expected` ("Accept"
  // or a reason code's name).
  Digest32 commit(const Result<RecordDraft>& draft, std::string_view expected = "Accept",
                  const crypto::SigningKey* key = nullptr) {
    // A draft the builder refused fails the test here and yields a zero digest instead of being
    // committed.
    EXPECT_TRUE(draft) << message_of(draft);
    if (!draft) return {};
    // The writer verifies and appends the draft, signing it with `key` when one is given; a
    // rejected record is still appended and gets an id.
    auto outcome = w_.writer->commit(*draft, rules_, w_.state, key);
    EXPECT_TRUE(outcome) << outcome.error().message;
    if (!outcome) return {};
    // No reason in the outcome means the verifier accepted; otherwise the reason code's name is
    // compared.
    EXPECT_EQ(outcome->reason ? json::name(*outcome->reason) : "Accept", expected);
    // Returned for accepted and rejected records alike, so callers can name a rejected record in
    // later cases.
    return outcome->id;
  }

  Digest32 request(std::string_view author = "alice") {
    // Only "alice" is a User; any other author gets a draft the builder makes but the verifier
    // rejects with AuthorRoleInvalid.
    return commit(build_request(view(), {author, "deploy the fix"}), author == "alice" ? "Accept" : "AuthorRoleInvalid");
  }
  Digest32 capability(std::string_view mode = "Auto", std::optional<uint64_t> expiry = std::nullopt,
                      std::string_view action_class = "deploy") {
    // A capability granted by "alice" to "agent"; mode, expiry and class vary the verdicts in
    // ActionVerdicts.
    return commit(build_capability(
        view(), {.author = "alice", .actor = "agent", .action_class = action_class, .mode = mode, .expiry = expiry}));
  }
  Result<RecordDraft> action_draft(const Digest32& request, std::string_view exec_mode = "Internal",
                                   std::string_view action_class = "deploy") {
    // The id is kept in a local that lasts for the whole builder call that reads it.
    const std::string id = hex(request);
    // Fixed author and params, so an approval made from `described` matches the action this draft
    // describes.
    return build_action(view(), {.author = "agent", .request = id, .action_class = action_class, .params = params(),
                                 .exec_mode = exec_mode});
  }
  Digest32 action(const Digest32& request, std::string_view expected = "Accept", std::string_view exec_mode = "Internal") {
    return commit(action_draft(request, exec_mode), expected);
  }
  // `signer` tells the builder whether the commit will be signed; it does not sign anything
  // itself.
  Result<RecordDraft> result_draft(const Digest32& action, std::string_view author = "runner", bool signer = false) {
    const std::string id = hex(action);
    return build_result(view(), {.author = author, .action = id, .status = "Success", .output = "deployed",
                                 .author_has_signer = signer});
  }
  // A request with an open action of the agent under an "Auto" capability.
  struct Open {
    // Ids of the request, of the Auto capability authorising the action, and of the action left
    // open.
    Digest32 request, capability, action;
  };
  Open open_action(std::string_view exec_mode = "Internal") {
    Open o;
    o.request = request();
    o.capability = capability();
    // Accepted because the Auto capability of "deploy" for "agent" was committed just before.
    o.action = action(o.request, "Accept", exec_mode);
    return o;
  }
  // The fields of an approval's action that name the action `action_draft` builds.
  ApprovedActionFields described(const std::string& request_hex) const {
    // Only author, request, class and params are set; scope and exec_mode are left to the
    // builder's defaults, which match those of `action_draft`.
    return {.author = "agent", .request = request_hex, .action_class = "deploy", .params = params()};
  }

  TempDir tmp_{TempDir::Where::Memory};
  verify::VerifierRules rules_;
  testing::OpenWriter w_;
};

void expect_draft(const RecordDraft& d, std::string_view author, AuthorRole role, RecordKind kind,
                  std::string_view schema) {
  // Each builder fills in the author's role from the rules, so the role is checked alongside the
  // id.
  EXPECT_EQ(d.author.id, author);
  EXPECT_EQ(d.author.type, role);
  EXPECT_EQ(d.space, model::default_space_id());
  // The builders use the default space id as the thread as well as the space.
  EXPECT_EQ(d.thread, model::default_space_id());
  EXPECT_EQ(d.kind, kind);
  // A draft's schema id is the SHA-256 of the schema's name.
  EXPECT_EQ(d.schema, crypto::sha256(schema));
  // The payload must pass the schema's own check, so a draft that would fail verification on its
  // shape is caught here.
  auto checked = model::check_payload(d.schema, d.data);
  EXPECT_TRUE(checked) << checked.error().message << " in " << data_text(d);
}

// ---- every refusal ------------------------------------------------------------------------------

TEST_F(RunBuilders, EveryRefusalWithItsMessage) {
  // The log gets a request, a capability and an open action, each with its verdict, before any
  // case is tried.
  const Open o = open_action();
  // Rejected because "agent" is not a User, yet written with an id; "action for a rejected
  // request" needs such a record.
  const Digest32 rejected_request = request("agent");
  // A result of the open action, used where a case needs a Result record.
  const Digest32 result = commit(result_draft(o.action));
  const std::string req = hex(o.request), act = hex(o.action), res = hex(result), rej = hex(rejected_request);
  // The second record of the log follows the first request and is the one "response to a verdict"
  // cites as its request.
  const std::string verdict = hex(w_.writer->records()[1].id);
  // 64 characters, but the leading uppercase E makes it an invalid id, since ids must be lowercase
  // hex.
  const std::string bad = "E" + std::string(63, 'e');
  // 64 lowercase hex characters: a well-formed action digest that no record needs to match.
  const std::string digest = std::string(64, 'd');
  const std::string not_request = "request \"" + act + "\" is not an accepted Request in this log";
  const std::string unknown_request = "request \"" + kUnknownId + "\" is not an accepted Request in this log";
  const std::string invalid_id = "invalid record id \"" + bad + "\"";
  const std::string unregistered = "author \"bob\" is not registered in the rules' author_roles";
  // Starts from the fields `described` gives and applies one change, so each approval case differs
  // from a valid approval in exactly one field.
  const auto fields = [&](std::function<void(ApprovedActionFields&)> change) {
    ApprovedActionFields f = described(req);
    change(f);
    return f;
  };
  // A task with every required field valid and no optional ones.
  const auto task = [](std::string_view id) {
    return PlanTaskArgs{.id = id, .description = "d", .kind = "generic", .done_when = "tool_success"};
  };
  // Every plan here is for the open request; status defaults to "running", which a single pending
  // task satisfies.
  const auto plan = [&](std::vector<PlanTaskArgs> tasks, std::string_view status = "running") {
    return build_plan(view(), {.author = "agent", .request = req, .tasks = std::move(tasks), .status = status});
  };
  // Like `fields`, one change applied to the valid task "t1".
  const auto with = [&](std::function<void(PlanTaskArgs&)> change) {
    PlanTaskArgs t = task("t1");
    change(t);
    return t;
  };
  // Given rather than left out, so the builder sees an empty list of uses.
  const std::vector<std::string_view> none{};
  const std::vector<std::string_view> bad_ids{bad};
  // 2^60 is 1152921504606846976, beyond the I-JSON safe integer range of 2^53 − 1, so params
  // holding it have no canonical form.
  json::JsonValue unsafe = json::JsonObject{{"n", uint64_t{1} << 60}};

  // A refusal is a Refused error unless a case says otherwise; malformed arguments give Malformed
  // and non-canonical params NotCanonical.
  struct Case {
    std::string what;
    std::function<Result<RecordDraft>()> build;
    std::string message;
    ErrorCode code = ErrorCode::Refused;
  };
  // Each case changes one thing from a valid call, so the message it expects names the one check
  // that fails first.
  const Case cases[] = {
      // The author comes first in every builder, before any other argument is looked at.
      {"capability author", [&] { return build_capability(view(), {.author = "bob", .actor = "x", .mode = "x"}); }, unregistered},
      {"approval author", [&] { return build_approval(view(), {.author = "bob"}); }, unregistered},
      {"action author", [&] { return build_action(view(), {.author = "bob", .request = bad}); }, unregistered},
      {"result author", [&] { return build_result(view(), {.author = "bob", .action = bad}); }, unregistered},
      {"response author", [&] { return build_response(view(), {.author = "bob", .request = bad}); }, unregistered},
      {"plan author", [&] { return build_plan(view(), {.author = "bob", .request = bad}); }, unregistered},
      {"usage author", [&] { return build_usage(view(), {.author = "bob", .used_record = bad}); }, unregistered},
      {"refusal author", [&] { return build_refusal(view(), {.author = "bob", .target = bad}); }, unregistered},
      {"summary author", [&] { return build_summary(view(), {.author = "bob", .subject = bad}); }, unregistered},

      // Record ids: 64 lowercase hex characters.
      {"action request id", [&] { return build_action(view(), {.author = "agent", .request = bad}); }, invalid_id, ErrorCode::Malformed},
      {"result action id", [&] { return build_result(view(), {.author = "runner", .action = bad}); }, invalid_id, ErrorCode::Malformed},
      {"response request id", [&] { return build_response(view(), {.author = "agent", .request = bad}); }, invalid_id, ErrorCode::Malformed},
      {"plan request id", [&] { return build_plan(view(), {.author = "agent", .request = bad}); }, invalid_id, ErrorCode::Malformed},
      {"usage used_record id", [&] { return build_usage(view(), {.author = "agent", .used_record = bad}); }, invalid_id, ErrorCode::Malformed},
      {"usage consuming_record id",
       [&] { return build_usage(view(), {.author = "agent", .used_record = act, .consuming_record = bad}); }, invalid_id, ErrorCode::Malformed},
      {"refusal target id", [&] { return build_refusal(view(), {.author = "alice", .target = bad}); }, invalid_id, ErrorCode::Malformed},
      {"summary subject id", [&] { return build_summary(view(), {.author = "agent", .subject = bad}); }, invalid_id, ErrorCode::Malformed},
      {"summary uses id",
       [&] { return build_summary(view(), {.author = "agent", .subject = act, .summary_type = "Lesson", .uses = bad_ids}); },
       invalid_id, ErrorCode::Malformed},
      {"plan task result_record_id",
       [&] { return plan({with([&](PlanTaskArgs& t) { t.result_record_id = bad; })}); },
       "plan task 0: " + invalid_id, ErrorCode::Malformed},
      {"approval request id",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([&](auto& f) { f.request = bad; })}); },
       invalid_id, ErrorCode::Malformed},

      // capability
      {"capability actor unregistered",
       [&] { return build_capability(view(), {.author = "alice", .actor = "carol", .action_class = ""}); },
       "actor \"carol\" is not registered in the rules' author_roles"},
      {"capability actor not a Provider",
       [&] { return build_capability(view(), {.author = "alice", .actor = "runner", .action_class = ""}); },
       "actor \"runner\" has role Executor, which cannot author an Action"},
      {"capability class empty",
       [&] { return build_capability(view(), {.author = "alice", .actor = "agent", .action_class = "", .scope = "x"}); },
       "action_class must be non-empty"},
      {"capability scope",
       [&] { return build_capability(view(), {.author = "alice", .actor = "agent", .action_class = "deploy", .scope = "C" + kOtherScope.substr(1)}); },
       "invalid scope \"C" + kOtherScope.substr(1) + "\" (expected 64 hex chars)", ErrorCode::Malformed},
      {"capability mode",
       [&] { return build_capability(view(), {.author = "alice", .actor = "agent", .action_class = "deploy", .mode = "auto"}); },
       "invalid mode \"auto\" (expected Auto, Ask or Deny)", ErrorCode::Malformed},

      // approval
      {"approval of nothing", [&] { return build_approval(view(), {.author = "alice"}); },
       "exactly one of action_class or action is required"},
      {"approval of both",
       [&] { return build_approval(view(), {.author = "alice", .action_class = "deploy", .action = std::string_view(digest)}); },
       "exactly one of action_class or action is required"},
      {"approval class empty", [&] { return build_approval(view(), {.author = "alice", .action_class = ""}); },
       "action_class must be non-empty"},
      {"approval class for a non-Provider",
       [&] { return build_approval(view(), {.author = "alice", .action_class = "deploy", .actor = "sys"}); },
       "actor \"sys\" has role System, which cannot author an Action"},
      {"approval class scope",
       [&] { return build_approval(view(), {.author = "alice", .action_class = "deploy", .scope = "short"}); },
       "invalid scope \"short\" (expected 64 hex chars)", ErrorCode::Malformed},
      {"approval digest malformed",
       [&] { return build_approval(view(), {.author = "alice", .action = std::string_view("D" + digest.substr(1))}); },
       "invalid action digest \"D" + digest.substr(1) + "\" (expected 64 hex chars)", ErrorCode::Malformed},
      {"approval digest without actor",
       [&] { return build_approval(view(), {.author = "alice", .action = std::string_view(digest)}); },
       "an approval of an action digest requires actor (the action's author)"},
      {"approval digest for an unregistered actor",
       [&] { return build_approval(view(), {.author = "alice", .actor = "carol", .action = std::string_view(digest)}); },
       "actor \"carol\" is not registered in the rules' author_roles"},
      {"approval of a described action with an actor",
       [&] { return build_approval(view(), {.author = "alice", .actor = "agent", .action = described(req)}); },
       "actor and scope are the approved action's: leave them out"},
      {"approval of a described action with a scope",
       [&] { return build_approval(view(), {.author = "alice", .scope = kOtherScope, .action = described(req)}); },
       "actor and scope are the approved action's: leave them out"},
      {"approval action unknown key",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.unknown_key = "mode"; })}); },
       "action has unknown key \"mode\"", ErrorCode::Malformed},
      {"approval action without author",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.author.reset(); })}); },
       "action requires author", ErrorCode::Malformed},
      {"approval action without request",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.request.reset(); })}); },
       "action requires request", ErrorCode::Malformed},
      {"approval action without action_class",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.action_class.reset(); })}); },
       "action requires action_class", ErrorCode::Malformed},
      {"approval action without params",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.params.reset(); })}); },
       "action requires params", ErrorCode::Malformed},
      {"approval action by a non-Provider",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.author = "alice"; })}); },
       "actor \"alice\" has role User, which cannot author an Action"},
      {"approval action for an unknown request",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([&](auto& f) { f.request = kUnknownId; })}); },
       unknown_request},
      {"approval action params without canonical form",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([&](auto& f) { f.params = unsafe; })}); },
       "invalid payload: integer 1152921504606846976 exceeds the I-JSON safe range required by JCS", ErrorCode::NotCanonical},
      {"approval action exec_mode",
       [&] { return build_approval(view(), {.author = "alice", .action = fields([](auto& f) { f.exec_mode = "external"; })}); },
       "invalid exec_mode \"external\" (expected Internal or External)", ErrorCode::Malformed},

      // action
      {"action for an unknown request", [&] { return build_action(view(), {.author = "agent", .request = kUnknownId}); }, unknown_request},
      {"action for a record of another kind", [&] { return build_action(view(), {.author = "agent", .request = act}); }, not_request},
      {"action for a rejected request",
       [&] { return build_action(view(), {.author = "agent", .request = rej}); },
       "request \"" + rej + "\" is not an accepted Request in this log"},
      {"action class empty", [&] { return build_action(view(), {.author = "agent", .request = req, .action_class = ""}); },
       "action_class must be non-empty"},
      {"action scope malformed",
       [&] { return build_action(view(), {.author = "agent", .request = req, .action_class = "deploy", .scope = "zz"}); },
       "invalid scope \"zz\" (expected 64 hex chars)", ErrorCode::Malformed},
      {"action scope not the request's",
       [&] { return build_action(view(), {.author = "agent", .request = req, .action_class = "deploy", .scope = kOtherScope}); },
       "scope \"" + kOtherScope + "\" differs from the scope of request \"" + req + "\""},
      {"action exec_mode",
       [&] { return build_action(view(), {.author = "agent", .request = req, .action_class = "deploy", .exec_mode = "internal"}); },
       "invalid exec_mode \"internal\" (expected Internal or External)", ErrorCode::Malformed},
      {"action params without canonical form",
       [&] { return build_action(view(), {.author = "agent", .request = req, .action_class = "deploy", .params = unsafe}); },
       "invalid payload: integer 1152921504606846976 exceeds the I-JSON safe range required by JCS", ErrorCode::NotCanonical},

      // result
      {"result of an unknown action", [&] { return build_result(view(), {.author = "runner", .action = kUnknownId}); },
       "action \"" + kUnknownId + "\" is not an accepted Action in this log"},
      {"result of a request", [&] { return build_result(view(), {.author = "runner", .action = req}); },
       "action \"" + req + "\" is not an accepted Action in this log"},
      {"result status", [&] { return build_result(view(), {.author = "runner", .action = act, .status = "success"}); },
       "invalid status \"success\" (expected Success or Failure)", ErrorCode::Malformed},
      {"result artifacts",
       [&] {
         // "nocolon" has no colon, so it cannot be split into scheme and digest.
         return build_result(view(), {.author = "runner", .action = act, .status = "Success",
                                      .artifacts = std::vector<source::ArtifactInput>{std::string_view("nocolon")}});
       },
       "invalid artifact nocolon (expected scheme:digest[:name])", ErrorCode::Malformed},

      // response
      {"response to a record of another kind", [&] { return build_response(view(), {.author = "agent", .request = act}); }, not_request},
      {"response to a verdict",
       [&] { return build_response(view(), {.author = "agent", .request = verdict}); },
       "request \"" + verdict + "\" is not an accepted Request in this log"},

      // plan
      {"plan for a record of another kind", [&] { return build_plan(view(), {.author = "agent", .request = act}); }, not_request},
      {"plan status", [&] { return plan({task("t1")}, "Running"); },
       "invalid status \"Running\" (expected running, completed or abandoned)", ErrorCode::Malformed},
      {"plan without tasks", [&] { return plan({}); }, "plan requires at least one task"},
      {"plan task unknown key", [&] { return plan({task("t1"), with([](auto& t) { t.unknown_key = "owner"; })}); },
       "plan task 1 has unknown key \"owner\"", ErrorCode::Malformed},
      {"plan task without id", [&] { return plan({with([](auto& t) { t.id.reset(); })}); }, "plan task 0 requires id", ErrorCode::Malformed},
      {"plan task without description", [&] { return plan({with([](auto& t) { t.description.reset(); })}); },
       "plan task 0 requires description", ErrorCode::Malformed},
      {"plan task without kind", [&] { return plan({with([](auto& t) { t.kind.reset(); })}); }, "plan task 0 requires kind", ErrorCode::Malformed},
      {"plan task without done_when", [&] { return plan({with([](auto& t) { t.done_when.reset(); })}); },
       "plan task 0 requires done_when", ErrorCode::Malformed},
      {"plan task id empty", [&] { return plan({with([](auto& t) { t.id = ""; })}); }, "plan task 0: id and description must be non-empty"},
      {"plan task description empty", [&] { return plan({with([](auto& t) { t.description = ""; })}); },
       "plan task 0: id and description must be non-empty"},
      {"plan task kind", [&] { return plan({with([](auto& t) { t.kind = "Write"; })}); },
       "plan task 0: invalid kind \"Write\" (expected generic, inspect, search, extract, verify, write or summarize)", ErrorCode::Malformed},
      {"plan task done_when", [&] { return plan({with([](auto& t) { t.done_when = "done"; })}); },
       "plan task 0: invalid done_when \"done\" (expected tool_success, non_empty_result, content_retrieved or final_response)",
       ErrorCode::Malformed},
      {"plan task status", [&] { return plan({with([](auto& t) { t.status = "complete"; })}); },
       "plan task 0: invalid status \"complete\" (expected pending, running, done, failed or skipped)", ErrorCode::Malformed},
      {"plan task on_failure", [&] { return plan({with([](auto& t) { t.on_failure = "retry"; })}); },
       "plan task 0: invalid on_failure \"retry\" (expected continue, ask_user or abort)", ErrorCode::Malformed},
      {"plan task id twice", [&] { return plan({task("a"), task("b"), task("a")}); }, "plan task id \"a\" appears more than once"},
      {"plan task depends on no task", [&] { return plan({with([](auto& t) { t.depends_on = {"t9"}; })}); },
       "plan task \"t1\" depends on \"t9\", which is not a task of the plan"},
      {"plan task reads from no task", [&] { return plan({with([](auto& t) { t.inputs_from = {"t1", "zz"}; })}); },
       "plan task \"t1\" reads inputs from \"zz\", which is not a task of the plan"},
      {"plan task result while pending", [&] { return plan({with([&](auto& t) { t.result_record_id = res; }), task("t2")}); },
       "plan task \"t1\" has a result_record_id, so its status must be done or failed"},
      {"plan task result of another kind",
       [&] { return plan({with([&](auto& t) { t.result_record_id = act; t.status = "done"; }), task("t2")}); },
       "plan task \"t1\": result_record_id " + act + " is not an accepted Result in this log"},
      {"plan tasks in a cycle",
       [&] {
         // "a" has no dependencies, and the cycle the builder reports starts at "b" and follows
         // depends_on: b on d, d on c, c on b.
         return plan({task("a"), with([](auto& t) { t.id = "b"; t.depends_on = {"d"}; }),
                      with([](auto& t) { t.id = "c"; t.depends_on = {"b"}; }),
                      with([](auto& t) { t.id = "d"; t.depends_on = {"a", "c"}; })});
       },
       R"(plan tasks depend on each other in a cycle: "b" -> "d" -> "c" -> "b")"},
      {"plan task on itself", [&] { return plan({with([](auto& t) { t.depends_on = {"t1"}; })}); },
       R"(plan tasks depend on each other in a cycle: "t1" -> "t1")"},
      {"running plan with nothing left",
       [&] { return plan({with([](auto& t) { t.status = "done"; })}); }, "a running plan needs a task pending or running"},
      {"completed plan with a task pending",
       [&] { return plan({with([](auto& t) { t.status = "done"; }), task("t2")}, "completed"); },
       "a completed plan needs every task done"},
      {"completed plan with a task failed",
       [&] { return plan({with([](auto& t) { t.status = "failed"; })}, "completed"); }, "a completed plan needs every task done"},
      {"abandoned plan with a task running",
       [&] { return plan({with([](auto& t) { t.status = "failed"; }), with([](auto& t) { t.id = "t2"; t.status = "running"; })}, "abandoned"); },
       "an abandoned plan needs no task pending or running, and one failed or skipped"},
      {"abandoned plan with every task done",
       [&] { return plan({with([](auto& t) { t.status = "done"; })}, "abandoned"); },
       "an abandoned plan needs no task pending or running, and one failed or skipped"},

      // usage
      {"usage of no record",
       [&] { return build_usage(view(), {.author = "agent", .used_record = kUnknownId}); },
       "used_record \"" + kUnknownId + "\" is not a record of this log"},
      {"usage consumed by an action",
       [&] { return build_usage(view(), {.author = "agent", .used_record = req, .consuming_record = act}); },
       "consuming_record \"" + act + "\" is not an accepted Result or Refusal in this log"},
      {"usage role empty",
       [&] { return build_usage(view(), {.author = "agent", .used_record = req, .consuming_record = res, .role = ""}); },
       "role must be non-empty"},
      {"usage outcome",
       [&] { return build_usage(view(), {.author = "agent", .used_record = req, .consuming_record = res, .role = "context", .outcome = "done"}); },
       "invalid outcome \"done\" (expected Done, NotDone or NoChange)", ErrorCode::Malformed},

      // refusal
      {"refusal of no record", [&] { return build_refusal(view(), {.author = "alice", .target = kUnknownId}); },
       "target \"" + kUnknownId + "\" is not a record of this log"},
      {"refusal target_kind", [&] { return build_refusal(view(), {.author = "alice", .target = act, .target_kind = "action"}); },
       "invalid target_kind \"action\" (expected Action, Request or VerifiedEffect)", ErrorCode::Malformed},
      {"refusal of a request as an action",
       [&] { return build_refusal(view(), {.author = "alice", .target = req, .target_kind = "Action"}); },
       "target \"" + req + "\" is a Request, not an Action"},
      {"refusal of an action as a request",
       [&] { return build_refusal(view(), {.author = "alice", .target = act, .target_kind = "Request"}); },
       "target \"" + act + "\" is an Action, not a Request"},
      {"refusal of a plain result as a verified effect",
       [&] { return build_refusal(view(), {.author = "alice", .target = res, .target_kind = "VerifiedEffect"}); },
       "target \"" + res + "\" is a Result, not a Result of schema quillmar.result.effect_confirmation.v1"},
      {"refusal reason_code",
       [&] { return build_refusal(view(), {.author = "alice", .target = act, .target_kind = "Action", .reason_code = "denied"}); },
       "invalid reason_code \"denied\" (expected a reason code name)", ErrorCode::Malformed},

      // summary
      {"summary of no record", [&] { return build_summary(view(), {.author = "agent", .subject = kUnknownId}); },
       "subject \"" + kUnknownId + "\" is not a record of this log"},
      {"summary type", [&] { return build_summary(view(), {.author = "agent", .subject = act, .summary_type = "lesson"}); },
       "invalid summary_type \"lesson\" (expected Procedure, Pattern, Lesson or StateSnapshot)", ErrorCode::Malformed},
      {"summary type the rules do not allow",
       [&] { return build_summary(view(), {.author = "agent", .subject = act, .summary_type = "StateSnapshot"}); },
       "summary_type \"StateSnapshot\" is not in the rules' allowed_summary_types"},
      {"summary scope",
       [&] { return build_summary(view(), {.author = "agent", .subject = act, .summary_type = "Lesson", .scope = ""}); },
       "invalid scope \"\" (expected 64 hex chars)", ErrorCode::Malformed},
      {"summary using nothing",
       [&] { return build_summary(view(), {.author = "agent", .subject = act, .summary_type = "Lesson", .uses = none}); },
       "uses requires at least one id: a summary rests on the records it uses"},
  };
  // The same fixture log serves every case, which is sound only because no case may write to it.
  for (const Case& c : cases) {
    const size_t before = w_.writer->size();
    auto d = c.build();
    // Streaming `what` names the case that failed in an otherwise shared loop.
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().message, c.message) << c.what;
    EXPECT_EQ(d.error().code, c.code) << c.what;
    // A refused builder writes nothing: the log's size is the same after the call.
    EXPECT_EQ(w_.writer->size(), before) << c.what;
  }
}

// The result of an External action is refused before anything is written unless it will be
// signed by a pinned author.
TEST_F(RunBuilders, AnExternalResultNeedsASignerAndAPinnedAuthor) {
  // The action is External, so its result is held to the signer and pinning checks.
  const Open o = open_action("External");
  const std::string act = hex(o.action);
  struct Case {
    std::string_view author;
    bool signer;
    std::string message;
  };
  // The signer is checked before the pinned key: "ext" is pinned yet unsigned and gets the signer
  // message, and only a signed, unpinned author reaches the second check.
  const Case cases[] = {
      {"runner", false, R"(the result of an External action requires a signer for "runner": pass signers={...} to Writer)"},
      {"ext", false, R"(the result of an External action requires a signer for "ext": pass signers={...} to Writer)"},
      {"runner", true,
       R"(the result of an External action must come from a pinned author: "runner" has no key in the rules' author_keys)"},
  };
  for (const Case& c : cases) {
    // Only the builder is called; none of these drafts reaches the writer.
    auto d = result_draft(o.action, c.author, c.signer);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().message, c.message);
  }
  // An internal action's result needs neither.
  const Open internal = open_action();
  // "runner" is unpinned and unsigned, yet its result for an Internal action is accepted.
  commit(result_draft(internal.action, "runner", false));
}

// ---- each kind: its draft, and the verdicts it meets ------------------------------------------

TEST_F(RunBuilders, CapabilityDraft) {
  // Every optional argument is set, so the payload shows each member in its given form.
  auto d = build_capability(view(), {.author = "sys", .actor = "agent", .action_class = "deploy", .scope = kOtherScope,
                                     .mode = "Ask", .expiry = 40});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "sys", AuthorRole::System, RecordKind::Capability, "quillmar.capability.v1");
  // A digest of 0xcc bytes equals kOtherScope in hex, so it is the scope the payload must hold.
  Digest32 other{};
  other.fill(0xcc);
  // Members are sorted by key, and the scope is written as an array of byte values, not as a hex
  // string.
  EXPECT_EQ(data_text(*d), R"({"action_class":"deploy","actor_id":"agent","expiry":40,"mode":"Ask","scope":)" +
                               ints(other) + "}");
  // A capability cites no other record.
  EXPECT_TRUE(d->refs.empty());
  commit(d);
  // Only a User or the System grants capabilities: the verifier's decision, recorded.
  commit(build_capability(view(), {.author = "agent2", .actor = "agent", .action_class = "deploy"}), "AuthorRoleInvalid");
}

TEST_F(RunBuilders, ActionFindsItsRequestAndAuthority) {
  // A request and an Auto capability are committed first so the action draft has both to find.
  const Digest32 req = request();
  const Digest32 cap = capability();
  auto d = action_draft(req);
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Action, "quillmar.action.v1");
  // The scope, not given here, defaults to the default space id, and params are written with their
  // keys sorted.
  EXPECT_EQ(data_text(*d), R"({"action_class":"deploy","exec_mode":"Internal","params":{"attempts":3,"target":"staging"},"request_id":)" +
                               ints(req) + R"(,"scope":)" + ints(model::default_space_id()) + "}");
  // The request is the action's Cause and the capability found for its actor and class its
  // Require, in that order.
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Cause, req}, {RefType::Require, cap}}));
  // The scope may be given, as long as it is the request's.
  const std::string id = hex(req), space = hex(model::default_space_id());
  // The default space id is the request's scope, so naming it explicitly must give the same
  // payload.
  auto scoped = build_action(view(), {.author = "agent", .request = id, .action_class = "deploy", .params = params(), .scope = space});
  ASSERT_TRUE(scoped) << message_of(scoped);
  EXPECT_EQ(scoped->data, d->data);
  commit(d);
}

TEST_F(RunBuilders, ActionVerdicts) {
  struct Case {
    std::string what;
    // Each setup writes into its own fresh log and returns the request the action answers.
    std::function<Digest32(RunBuilders&)> setup;  // returns the request the action serves
    std::string expected;
    // Counts what the builder found in the log, which differs from the verdict: a Deny, expired or
    // exactly matched record is still referenced.
    size_t requires_count;  // Require refs the builder found
  };
  const Case cases[] = {
      {"Auto capability", [](RunBuilders& t) { const Digest32 r = t.request(); t.capability(); return r; }, "Accept", 1},
      {"no capability", [](RunBuilders& t) { return t.request(); }, "CapabilityMissing", 0},
      {"capability of another class",
       [](RunBuilders& t) { const Digest32 r = t.request(); t.capability("Auto", std::nullopt, "build"); return r; },
       "CapabilityMissing", 0},
      {"Deny capability", [](RunBuilders& t) { const Digest32 r = t.request(); t.capability("Deny"); return r; }, "CapabilityDenied", 1},
      {"capability expiring at the action's time",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         // If next_time() is T, the capability takes T and its verdict T+1, so the action lands at
         // T+2, the expiry, which the verifier treats as too late.
         t.capability("Auto", t.w_.writer->next_time() + 2);  // the capability and its verdict come first
         return r;
       },
       "CapabilityMissing", 1},
      {"capability retracted",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         const Digest32 cap = t.capability();
         // Once retracted, the capability is no longer found by the builder, so the draft has no
         // Require at all.
         t.commit(build_retraction(t.view(), {"alice", hex(cap), "revoked"}));
         return r;
       },
       "CapabilityMissing", 0},
      {"Ask capability without approval", [](RunBuilders& t) { const Digest32 r = t.request(); t.capability("Ask"); return r; },
       "ApprovalMissing", 1},
      {"Ask capability, class approval for this actor",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         // A class approval naming this actor is found along with the capability, giving two
         // Require refs.
         t.commit(build_approval(t.view(), {.author = "alice", .action_class = "deploy", .actor = "agent"}));
         return r;
       },
       "Accept", 2},
      {"Ask capability, class approval for any actor",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         // A class approval with no actor covers any actor of the class.
         t.commit(build_approval(t.view(), {.author = "alice", .action_class = "deploy"}));
         return r;
       },
       "Accept", 2},
      {"Ask capability, class approval for another actor",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         // An approval for "agent2" does not cover "agent", so the builder leaves it out.
         t.commit(build_approval(t.view(), {.author = "alice", .action_class = "deploy", .actor = "agent2"}));
         return r;
       },
       "ApprovalMissing", 1},
      {"Ask capability, class approval expired",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         // Expiry 1 is earlier than the action's time; the builder still cites the approval and
         // the verifier reports it expired.
         t.commit(build_approval(t.view(), {.author = "alice", .action_class = "deploy", .expiry = 1}));
         return r;
       },
       "ApprovalExpired", 2},
      {"Ask capability, exact approval of this action",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         const std::string id = hex(r);
         // The approval's fields match what action_draft builds, so it covers exactly that action.
         t.commit(build_approval(t.view(), {.author = "alice", .action = t.described(id)}));
         return r;
       },
       "Accept", 2},
      {"Ask capability, exact approval of other params",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         const std::string id = hex(r);
         ApprovedActionFields other = t.described(id);
         // Changed params describe a different action, so this approval's digest matches nothing
         // the draft builds.
         other.params = json::JsonValue(json::JsonObject{{"target", "production"}});
         t.commit(build_approval(t.view(), {.author = "alice", .action = other}));
         return r;
       },
       "ApprovalMissing", 1},
      {"Ask capability, exact approval by digest",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability("Ask");
         // The digest is computed from the very payload the later draft in the loop will carry, so
         // the approval names it by digest.
         auto draft = t.action_draft(r);
         auto payload = model::read_payload_as<model::ActionData>(data_text(*draft));
         // The digest covers the author id as well as the payload, which is why "agent" is passed.
         const std::string digest = hex(*verify::action_digest("agent", *payload));
         t.commit(build_approval(t.view(), {.author = "alice", .actor = "agent", .action = std::string_view(digest)}));
         return r;
       },
       "Accept", 2},
      {"closed request",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability();
         const std::string id = hex(r);
         // A closing response ends the request; the builder still finds it an accepted Request and
         // makes the draft, and the verifier rejects it.
         t.commit(build_response(t.view(), {.author = "agent", .request = id, .content = "done", .closes_request = true}));
         return r;
       },
       "RequestMissing", 1},
      {"refused request",
       [](RunBuilders& t) {
         const Digest32 r = t.request();
         t.capability();
         const std::string id = hex(r);
         // A User's refusal of the request ends it in the same way as a closing response.
         t.commit(build_refusal(t.view(), {.author = "alice", .target = id, .target_kind = "Request"}));
         return r;
       },
       "RequestMissing", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own in-memory directory so earlier cases leave nothing in its log.
    TempDir dir{TempDir::Where::Memory};
    RunBuilders& t = *this;
    // Replaces the fixture's writer, so view() and commit() in the setup and below act on this
    // case's log.
    t.w_ = testing::open_writer(dir.path(), rules_);
    const Digest32 req = c.setup(t);
    auto d = action_draft(req);
    ASSERT_TRUE(d) << message_of(d);
    // Only Require refs are counted; the Cause ref to the request is always there.
    const auto requires_count = std::count_if(d->refs.begin(), d->refs.end(), [](const Ref& r) { return r.type == RefType::Require; });
    EXPECT_EQ(static_cast<size_t>(requires_count), c.requires_count);
    commit(d, c.expected);
    // The writer is released before `dir`, whose path it was opened in, goes out of scope at the
    // end of the iteration.
    t.w_ = {};
  }
}

TEST_F(RunBuilders, AnExactApprovalCoversOneAction) {
  const Digest32 req = request();
  // Under an Ask capability, the action needs an approval to be accepted.
  capability("Ask");
  const std::string id = hex(req);
  // An exact approval with an expiry, built from the fields the action will carry.
  auto approval = build_approval(view(), {.author = "alice", .expiry = 100, .action = described(id)});
  ASSERT_TRUE(approval) << message_of(approval);
  expect_draft(*approval, "alice", AuthorRole::User, RecordKind::Approval, "quillmar.approval.v1");
  auto first = action_draft(req);
  ASSERT_TRUE(first);
  auto payload = model::read_payload_as<model::ActionData>(data_text(*first));
  ASSERT_TRUE(payload);
  // The approval's target must equal the digest of the action as built, computed here in the same
  // way the verifier does.
  const Digest32 digest = *verify::action_digest("agent", *payload);
  // An exact approval writes action_class as null, takes the actor from the action's author and
  // the scope from its request.
  EXPECT_EQ(data_text(*approval), R"({"action_class":null,"actor_id":"agent","expiry":100,"scope":)" +
                                      ints(model::default_space_id()) + R"(,"target_action":)" + ints(digest) + "}");
  const Digest32 approval_id = commit(approval);
  // Rebuilt after the approval was committed, so the builder can now find it and cite it as a
  // Require.
  first = action_draft(req);
  EXPECT_TRUE(std::find(first->refs.begin(), first->refs.end(), Ref{RefType::Require, approval_id}) != first->refs.end());
  commit(first);
  // The same action again finds the approval used up.
  commit(action_draft(req), "ApprovalMissing");
}

TEST_F(RunBuilders, ResultDraftAndVerdicts) {
  const Open o = open_action();
  const std::string act = hex(o.action);
  const std::string digest(64, 'a');
  auto d = build_result(view(), {.author = "runner", .action = act, .status = "Failure", .output = "timed out",
                                 .artifacts = std::vector<source::ArtifactInput>{std::string_view("sha256-bytes:" + digest + ":log")}});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "runner", AuthorRole::Executor, RecordKind::Result, "quillmar.result.v1");
  // The artifact becomes an object with sorted keys, and the draft's members are sorted too.
  EXPECT_EQ(data_text(*d), R"({"action_id":)" + ints(o.action) +
                               R"(,"artifacts":[{"digest":")" + digest + R"(","name":"log","scheme":"sha256-bytes"}],"output":"timed out","status":"Failure"})");
  // A result cites only its action, as Cause.
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Cause, o.action}}));
  commit(d);
  // No artifacts given leaves the member out; a second result finds the action closed.
  auto again = result_draft(o.action);
  ASSERT_TRUE(again);
  EXPECT_EQ(data_text(*again).find("artifacts"), std::string::npos);
  // The first accepted result closed the action, so a second result of it is rejected.
  commit(again, "ActionClosed");
}

TEST_F(RunBuilders, AnExternalResultIsAnExternalReceipt) {
  const Open o = open_action("External");
  // Passing signer=true lets the builder accept the pinned "ext" for an External action and choose
  // the external receipt schema.
  auto d = result_draft(o.action, "ext", true);
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "ext", AuthorRole::Executor, RecordKind::Result, "quillmar.result.external_receipt.v1");
  // What the verifier says of the same draft unsigned, or under the plain schema: the rejections
  // that the builder's refusal and its choice of schema keep a Writer from making.
  RecordDraft plain = *d;
  plain.schema = model::schema_id("quillmar.result.v1");
  // The first two commits are rejected and leave the action open, so the third, signed with the
  // pinned key, is accepted.
  commit(d, "SignatureMissing");
  commit(plain, "ExternalReceiptRequired", &executor_key());
  commit(d, "Accept", &executor_key());
}

TEST_F(RunBuilders, ResponsesCountTheirTurns) {
  const Open o = open_action();
  const std::string req = hex(o.request);
  // Each response is built anew, so its turn index reflects the responses already accepted.
  const auto response = [&](bool closes) {
    return build_response(view(), {.author = "agent", .request = req, .content = "working on it", .closes_request = closes});
  };
  auto first = response(false);
  ASSERT_TRUE(first) << message_of(first);
  expect_draft(*first, "agent", AuthorRole::Provider, RecordKind::Response, "quillmar.response.v1");
  // The first response to the request has turn index 0.
  EXPECT_EQ(data_text(*first), R"({"closes_request":false,"content":"working on it","request_id":)" + ints(o.request) +
                                   R"(,"turn_index":0})");
  EXPECT_EQ(first->refs, (std::vector<Ref>{{RefType::Cause, o.request}}));
  commit(first);
  // Closing while the action is open is refused by the verifier, and counts no turn.
  commit(response(true), "InvalidPayload");
  // The accepted result closes the action, so a closing response is now allowed.
  commit(result_draft(o.action));
  auto closing = response(true);
  ASSERT_TRUE(closing);
  // One accepted response came before, so the closing one has turn index 1.
  EXPECT_NE(data_text(*closing).find(R"("turn_index":1)"), std::string::npos);
  commit(closing);
  // Once closed, the request takes no further response.
  commit(response(false), "RequestMissing");
}

TEST_F(RunBuilders, PlanDraftWithDefaultsAndItsNextVersion) {
  const Open o = open_action();
  const Digest32 result = commit(result_draft(o.action));
  const std::string req = hex(o.request), res = hex(result);
  // The first task gives only required fields, so the payload shows the defaults; the second gives
  // every field.
  std::vector<PlanTaskArgs> tasks = {
      {.id = "fetch", .description = "fetch the logs", .kind = "search", .done_when = "non_empty_result"},
      {.id = "fix", .description = "write the fix", .kind = "write", .done_when = "tool_success", .tool_hint = "editor",
       .produces = "a patch", .inputs_from = {"fetch"}, .depends_on = {"fetch"}, .status = "running", .on_failure = "ask_user"},
  };
  auto d = build_plan(view(), {.author = "agent", .request = req, .tasks = tasks});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Plan, "quillmar.plan.v1");
  // Defaults written: empty depends_on and inputs_from, on_failure "abort", status "pending", and
  // null produces, result_record_id and tool_hint; tasks keep their given order while members are
  // sorted.
  EXPECT_EQ(data_text(*d),
            R"({"request_id":)" + ints(o.request) + R"(,"status":"running","tasks":[)"
            R"({"depends_on":[],"description":"fetch the logs","done_when":"non_empty_result","id":"fetch","inputs_from":[],"kind":"search","on_failure":"abort","produces":null,"result_record_id":null,"status":"pending","tool_hint":null},)"
            R"({"depends_on":["fetch"],"description":"write the fix","done_when":"tool_success","id":"fix","inputs_from":["fetch"],"kind":"write","on_failure":"ask_user","produces":"a patch","result_record_id":null,"status":"running","tool_hint":"editor"}]})");
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Cause, o.request}}));
  const Digest32 first = commit(d);
  // The next version names the live plan it replaces; a finished task cites its result.
  tasks[0].status = "done";
  tasks[0].result_record_id = res;
  auto next = build_plan(view(), {.author = "agent", .request = req, .tasks = tasks});
  ASSERT_TRUE(next) << message_of(next);
  // The plan for the same request by the same author takes over the live plan's key and names it
  // with a Replace ref.
  EXPECT_EQ(next->refs, (std::vector<Ref>{{RefType::Cause, o.request}, {RefType::Replace, first}}));
  commit(next);
  // A plan finished is no longer live: the request can be closed.
  tasks[1].status = "done";
  // Every task is done, so the plan can be "completed".
  commit(build_plan(view(), {.author = "agent", .request = req, .tasks = tasks, .status = "completed"}));
  commit(build_response(view(), {.author = "agent", .request = req, .content = "fixed", .closes_request = true}));
  // After the closing response, no further plan for the request is accepted.
  commit(build_plan(view(), {.author = "agent", .request = req, .tasks = tasks, .status = "completed"}), "RequestMissing");
}

TEST_F(RunBuilders, APlanTaskResultMustAnswerTheSameRequest) {
  const Open mine = open_action();
  // A second request with no action of its own.
  const Digest32 other_request = request();
  const std::string other = hex(other_request);
  const Digest32 result = commit(result_draft(mine.action));
  const std::string res = hex(result);
  // Every other field is valid; only the result's link to a different request is wrong.
  auto d = build_plan(view(), {.author = "agent", .request = other,
                               .tasks = {{.id = "t", .description = "d", .kind = "generic", .done_when = "tool_success",
                                          .status = "done", .result_record_id = res}},
                               .status = "completed"});
  ASSERT_FALSE(d);
  // The builder checks that the cited result answers an action of the plan's own request.
  EXPECT_EQ(d.error().message, "plan task \"t\": result " + res + " answers no action of the plan's request");
}

TEST_F(RunBuilders, UsageAndRefusalDrafts) {
  const Open o = open_action();
  const Digest32 result = commit(result_draft(o.action));
  const std::string req = hex(o.request), res = hex(result);
  // The consuming record is the result, which is an accepted Result, as a usage requires.
  auto usage = build_usage(view(), {.author = "agent", .used_record = req, .consuming_record = res, .role = "context",
                                    .outcome = "NoChange"});
  ASSERT_TRUE(usage) << message_of(usage);
  expect_draft(*usage, "agent", AuthorRole::Provider, RecordKind::Usage, "quillmar.usage.v1");
  // The author is written as the usage's actor.
  EXPECT_EQ(data_text(*usage), R"({"actor":"agent","consuming_record":)" + ints(result) +
                                   R"(,"outcome":"NoChange","role":"context","used_record":)" + ints(o.request) + "}");
  // The used record is cited as Use and the consuming record as Cause, in that order.
  EXPECT_EQ(usage->refs, (std::vector<Ref>{{RefType::Use, o.request}, {RefType::Cause, result}}));
  commit(usage);

  // A refusal of an open action closes it; refusing it again finds it closed.
  const Digest32 second = action(o.request);
  const std::string act = hex(second);
  // A reason code given as a code's name is written into the payload as it stands.
  auto refusal = build_refusal(view(), {.author = "alice", .target = act, .target_kind = "Action", .reason_code = "CapabilityDenied"});
  ASSERT_TRUE(refusal) << message_of(refusal);
  expect_draft(*refusal, "alice", AuthorRole::User, RecordKind::Refusal, "quillmar.refusal.v1");
  EXPECT_EQ(data_text(*refusal),
            R"({"reason_code":"CapabilityDenied","target_id":)" + ints(second) + R"(,"target_kind":"Action"})");
  // A refusal cites its target as Cause.
  EXPECT_EQ(refusal->refs, (std::vector<Ref>{{RefType::Cause, second}}));
  commit(refusal);
  // The accepted refusal closed the action, so a result is rejected as for a closed action.
  commit(result_draft(second), "ActionClosed");
  // Without a reason code the builder still makes the draft, and the verifier rejects a second
  // refusal of a closed action.
  commit(build_refusal(view(), {.author = "alice", .target = act, .target_kind = "Action"}), "ActionClosed");
}

TEST_F(RunBuilders, SummaryDraftUsesItsSubjectUnlessToldOtherwise) {
  const Open o = open_action();
  const std::string act = hex(o.action), req = hex(o.request);
  // The claim holds arbitrary bytes, here 0x01 and 0xff, which the payload writes as the integers
  // 1 and 255.
  auto d = build_summary(view(), {.author = "agent", .subject = act, .summary_type = "Lesson", .claim = std::string_view("\x01\xff", 2)});
  ASSERT_TRUE(d) << message_of(d);
  expect_draft(*d, "agent", AuthorRole::Provider, RecordKind::Summary, "quillmar.summary.v1");
  // Without an explicit scope the summary takes the default space id.
  EXPECT_EQ(data_text(*d), R"({"claim_payload":[1,255],"scope":)" + ints(model::default_space_id()) +
                               R"(,"subject":)" + ints(o.action) + R"(,"summary_type":"Lesson"})");
  // With no uses given, the subject alone is cited, as Use.
  EXPECT_EQ(d->refs, (std::vector<Ref>{{RefType::Use, o.action}}));
  const Digest32 first = commit(d);
  const std::vector<std::string_view> uses{req, act};
  // Explicit uses replace the default: each is cited as Use in the order given, and the live
  // summary of the same key gets a Replace.
  auto next = build_summary(view(), {.author = "agent", .subject = act, .summary_type = "Lesson", .claim = "v2", .uses = uses});
  ASSERT_TRUE(next) << message_of(next);
  EXPECT_EQ(next->refs, (std::vector<Ref>{{RefType::Use, o.request}, {RefType::Use, o.action}, {RefType::Replace, first}}));
  commit(next);
  // Another type of summary of the same subject is a key of its own.
  auto other = build_summary(view(), {.author = "agent", .subject = act, .summary_type = "Pattern"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->refs, (std::vector<Ref>{{RefType::Use, o.action}}));
}

// A record that takes over the key of a live one of its kind names it with a Replace reference,
// and the verifier finds the two compatible; one with a key of its own replaces nothing.
TEST_F(RunBuilders, TakingOverALiveKeyReplacesItsRecord) {
  const Digest32 req = request();
  const std::string id = hex(req);
  struct Case {
    std::string what;
    // A first record, one with the same key that should replace it, and one with another key that
    // should not.
    std::function<Result<RecordDraft>()> first, same_key, other_key;
  };
  // The key ignores author and mode for a capability, expiry for approvals, tasks for a plan and
  // claim for a summary; a different actor, target, request or scope gives a key of its own.
  const Case cases[] = {
      {"capability",
       [&] { return build_capability(view(), {.author = "alice", .actor = "agent", .action_class = "deploy"}); },
       [&] { return build_capability(view(), {.author = "sys", .actor = "agent", .action_class = "deploy", .mode = "Deny"}); },
       [&] { return build_capability(view(), {.author = "alice", .actor = "agent2", .action_class = "deploy"}); }},
      {"class approval",
       [&] { return build_approval(view(), {.author = "alice", .action_class = "deploy", .actor = "agent"}); },
       [&] { return build_approval(view(), {.author = "alice", .action_class = "deploy", .actor = "agent", .expiry = 90}); },
       [&] { return build_approval(view(), {.author = "alice", .action_class = "deploy"}); }},
      {"exact approval",
       [&] { return build_approval(view(), {.author = "alice", .action = described(id)}); },
       [&] { return build_approval(view(), {.author = "alice", .expiry = 90, .action = described(id)}); },
       [&] {
         // Changing the class changes the action's digest, so the exact approval names a different
         // action.
         ApprovedActionFields f = described(id);
         f.action_class = "build";
         return build_approval(view(), {.author = "alice", .action = f});
       }},
      {"plan",
       [&] { return build_plan(view(), {.author = "agent", .request = id, .tasks = {{.id = "a", .description = "d", .kind = "generic", .done_when = "tool_success"}}}); },
       [&] { return build_plan(view(), {.author = "agent", .request = id, .tasks = {{.id = "b", .description = "d", .kind = "verify", .done_when = "tool_success"}}}); },
       [&] {
         // The other request is committed when this lambda runs, after the first two records of
         // the case.
         const Digest32 other = request();
         const std::string other_id = hex(other);
         return build_plan(view(), {.author = "agent", .request = other_id, .tasks = {{.id = "a", .description = "d", .kind = "generic", .done_when = "tool_success"}}});
       }},
      {"summary",
       [&] { return build_summary(view(), {.author = "agent", .subject = id, .summary_type = "Procedure", .claim = "1"}); },
       [&] { return build_summary(view(), {.author = "agent", .subject = id, .summary_type = "Procedure", .claim = "2"}); },
       [&] { return build_summary(view(), {.author = "agent", .subject = id, .summary_type = "Procedure", .scope = kOtherScope}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first record must be accepted, so it is live when the same-key draft is built.
    const Digest32 first = commit(c.first());
    auto same = c.same_key();
    ASSERT_TRUE(same) << message_of(same);
    // Exactly one Replace, naming the first record.
    EXPECT_EQ(std::count(same->refs.begin(), same->refs.end(), Ref{RefType::Replace, first}), 1);
    // Committing the replacement checks that the verifier accepts it as a compatible successor.
    commit(same);
    auto other = c.other_key();
    ASSERT_TRUE(other) << message_of(other);
    // Only built, not committed, so the log the next case starts from holds no record under this
    // key.
    EXPECT_TRUE(std::none_of(other->refs.begin(), other->refs.end(), [](const Ref& r) { return r.type == RefType::Replace; }));
  }
}

}  // namespace
}  // namespace quillmar::builders
