// `requirement`: one addressable statement of what an accepted request requires, with a
// provenance bound to the role of its author.
#include "core/builders/builders.h"
#include "core/builders/draft_support.h"

#include "core/json/quoted.h"
#include "core/model/record_id_argument.h"

namespace quillmar::builders {
namespace {

using model::AuthorRole;
using model::Provenance;

std::string not_an_accepted_request_message(std::string_view request) {
  return "request " + json::quoted(request) + " is not an accepted Request in this log";
}

// A person states requirements in their own words; a provider or the system derives them.
Provenance provenance_of_role(AuthorRole role) {
  return role == AuthorRole::User ? Provenance::UserAuthored : Provenance::Derived;
}

Result<Provenance> requirement_provenance(const model::Author& author, std::optional<std::string_view> given) {
  if (!given) return provenance_of_role(author.type);
  Provenance named;
  if (*given == "user_authored" || *given == "user-authored") {
    named = Provenance::UserAuthored;
  } else if (*given == "derived") {
    named = Provenance::Derived;
  } else {
    return malformed("invalid provenance " + json::quoted(*given) + " (expected user_authored or derived)");
  }
  if (named != provenance_of_role(author.type)) {
    return refuse("provenance " + json::quoted(model::name(named)) + " cannot be authored by " +
                  json::quoted(author.id) + " (role " + std::string(model::name(author.type)) +
                  "): provenance is bound to the author's role");
  }
  return named;
}

}  // namespace

Result<log::RecordDraft> build_requirement(const LogView& log, const RequirementArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto request = model::parse_record_id_argument(args.request);
  if (!request) return std::unexpected(request.error());
  const model::Record* target = log.log.find(*request);
  if (!log.state.accepted(*request) || target == nullptr || target->kind != model::RecordKind::Request) {
    return refuse(not_an_accepted_request_message(args.request));
  }
  if (args.key.empty() || args.description.empty()) return refuse("key and description must be non-empty");
  if (author->type == AuthorRole::Executor || author->type == AuthorRole::Verifier) {
    return refuse("author " + json::quoted(author->id) + " has role " + std::string(model::name(author->type)) +
                  ", which cannot author a Requirement");
  }
  auto provenance = requirement_provenance(*author, args.provenance);
  if (!provenance) return std::unexpected(provenance.error());

  model::RequirementData data;
  data.key = std::string(args.key);
  data.description = std::string(args.description);
  data.required = args.required;
  if (args.expected_evidence) data.expected_evidence = std::string(*args.expected_evidence);
  data.provenance = *provenance;
  log::RecordDraft d =
      empty_draft(log.rules, std::move(*author), "quillmar.requirement.v1", model::RecordKind::Requirement);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  d.refs.push_back({model::RefType::Cause, *request});
  return d;
}

}  // namespace quillmar::builders
