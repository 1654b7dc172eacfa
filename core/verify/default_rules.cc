#include "core/verify/default_rules.h"

#include "core/base/trim.h"
#include "core/crypto/digest.h"
#include "core/crypto/key_text.h"
#include "core/base/excerpt.h"
#include "core/model/schema.h"
#include "core/verify/rules_text.h"

namespace quillmar::verify {
namespace {

using model::AuthorRole;

[[nodiscard]] std::unexpected<Error> refuse(std::string message) { return fail(ErrorCode::Refused, std::move(message)); }

// "user", "provider", ... in any letter case; only ASCII letters are folded.
Result<AuthorRole> role_named(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::pair<std::string_view, AuthorRole> kRoles[] = {
      {"user", AuthorRole::User},           {"provider", AuthorRole::Provider}, {"system", AuthorRole::System},
      {"executor", AuthorRole::Executor}, {"verifier", AuthorRole::Verifier},
  };
  for (const auto& [name, role] : kRoles) {
    if (lower == name) return role;
  }
  return fail(ErrorCode::Malformed,
              "invalid role " + quote(lower) + " (user|provider|system|executor|verifier)");
}

// An actor named in `list` must be bound to a role, or it could never author an accepted record.
Status all_bound(const DefaultRulesArgs& args, std::string_view list, const std::vector<std::string>& actors) {
  for (const std::string& actor : actors) {
    if (!args.authors.contains(actor)) {
      return refuse(std::string(list) + " entry " + quote(actor) + " has no author binding; add it to authors");
    }
  }
  return {};
}

// Why a key of `author_keys` is refused. Anything that has no key's form, and hex digits that are
// not lowercase, get the message that has always said how a key is written.
std::string author_key_message(const std::string& named, std::string_view key, std::string_view why) {
  const std::string lead = "author_keys entry " + named;
  switch (crypto::key_text_kind(key)) {
    case crypto::KeyTextKind::SignerKey: return lead + ": " + crypto::signer_where_verifier_goes_message();
    case crypto::KeyTextKind::VerifierKey: return lead + ": " + std::string(why);
    case crypto::KeyTextKind::RawKey:
      return lead + ": a public key must be 64 lowercase hex characters or a verifier key text (NAME+HASH+KEY); " +
             crypto::key_text_kind_words(crypto::KeyTextKind::RawKey);
    default:
      return lead + ": a public key must be 64 lowercase hex characters";
  }
}

Status add_author_keys(const DefaultRulesArgs& args, VerifierRules& rules) {
  for (const auto& [actor, keys] : args.author_keys) {
    const std::string named = quote(actor);
    if (!args.authors.contains(actor)) {
      return refuse("author_keys entry " + named + " has no author binding; add it to authors");
    }
    if (keys.empty()) return refuse("author_keys entry " + named + " lists no keys");
    std::set<Digest32>& pinned = rules.author_keys[actor];
    for (const std::string& key : keys) {
      // 64 lowercase hex digits, or a verifier key text as `quillmar key generate` prints it. A
      // key of another form is told by its kind, never shown: it may be a secret.
      auto decoded = crypto::public_key_from_text(key);
      if (!decoded) return fail(ErrorCode::Malformed, author_key_message(named, key, decoded.error().message));
      pinned.insert(*decoded);
    }
  }
  return {};
}

// The summary types named, when any are: the rules allow those alone.
Status set_summary_types(const DefaultRulesArgs& args, VerifierRules& rules) {
  if (!args.summary_types) return {};
  rules.allowed_summary_types.clear();
  for (const std::string& name : *args.summary_types) {
    auto type = model::parse_enum<model::SummaryType>(name);
    if (!type) {
      return fail(ErrorCode::Malformed,
                  "invalid summary type " + quote(name) + " (Procedure|Pattern|Lesson|StateSnapshot)");
    }
    rules.allowed_summary_types.insert(*type);
  }
  return {};
}

// Kinds whose records must be signed besides those `signed` names. A Verdict is the verifier's
// own and never signed, so requiring it would refuse every log.
Status add_signed_kinds(const DefaultRulesArgs& args, VerifierRules& rules) {
  for (const std::string& name : args.signed_kinds) {
    auto kind = model::parse_enum<RecordKind>(name);
    if (!kind || *kind == RecordKind::Verdict) {
      return fail(ErrorCode::Malformed, "invalid signed kind " + quote(name) + " (a record kind other than Verdict)");
    }
    rules.signature_required_kinds.insert(*kind);
  }
  return {};
}

}  // namespace

Result<VerifierRules> default_rules(const DefaultRulesArgs& args) {
  if (args.authors.empty()) return refuse("default_rules needs at least one author binding");

  VerifierRules rules;
  rules.space = model::default_space_id();
  for (const model::SchemaInfo& schema : model::known_schemas()) rules.kind_schema_map.emplace(schema.id, schema.kind);
  rules.allowed_summary_types = {model::SummaryType::Procedure, model::SummaryType::Pattern,
                                 model::SummaryType::Lesson, model::SummaryType::StateSnapshot};
  // The baseline of the core profile: each kind's own schema base class.
  rules.evidence_thresholds = {{RecordKind::Candidate, EvidenceClass::Reported},
                               {RecordKind::Evaluation, EvidenceClass::Reported},
                               {RecordKind::Selection, EvidenceClass::Inferred}};
  rules.max_context_records = args.max_context;
  rules.min_binding = BindingMode::Reported;
  rules.selection_requires_evaluation = true;
  rules.max_considered = 4096;
  rules.selection_requires_approval = false;
  rules.reject_compromised_continuation = false;

  for (const auto& [actor, role_text] : args.authors) {
    if (actor.empty()) return refuse("author id must be non-empty");
    auto role = role_named(role_text);
    if (!role) return std::unexpected(role.error());
    rules.author_roles.emplace(actor, *role);
  }
  if (auto st = all_bound(args, "admins", args.admins); !st) return std::unexpected(st.error());
  if (auto st = all_bound(args, "reaffirmers", args.reaffirmers); !st) return std::unexpected(st.error());
  rules.admin_retraction_actors.insert(args.admins.begin(), args.admins.end());
  rules.reaffirmation_actors.insert(args.reaffirmers.begin(), args.reaffirmers.end());
  if (args.require_signatures) {
    rules.signature_required_kinds = {RecordKind::Candidate, RecordKind::Evaluation, RecordKind::Selection,
                                      RecordKind::Retraction, RecordKind::Requirement};
  }
  if (auto st = add_author_keys(args, rules); !st) return std::unexpected(st.error());
  if (auto st = set_summary_types(args, rules); !st) return std::unexpected(st.error());
  if (auto st = add_signed_kinds(args, rules); !st) return std::unexpected(st.error());
  return rules;
}

Result<std::string> default_rules_text(const DefaultRulesArgs& args) {
  auto rules = default_rules(args);
  if (!rules) return std::unexpected(rules.error());
  return rules_text(*rules);
}

}  // namespace quillmar::verify
