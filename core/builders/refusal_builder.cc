// `refusal`: a User or the System declines an action, a request, or a verified effect. The target
// must be a record of the kind named; whether it is still open is the verifier's to judge.
#include "core/builders/run_builders.h"
#include "core/builders/run_support.h"

#include "core/model/schema.h"

namespace quillmar::builders {
namespace {

using model::RecordKind;
using model::RefusalTarget;

constexpr std::string_view kEffectConfirmationSchema = "quillmar.result.effect_confirmation.v1";

// "an Action", "a Request": the article a kind's name takes.
std::string with_article(std::string_view name) {
  const bool vowel = !name.empty() && std::string_view("AEIO").find(name.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(name);
}

bool kind_fits(const model::Record& target, RefusalTarget kind) {
  switch (kind) {
    case RefusalTarget::Action: return target.kind == RecordKind::Action;
    case RefusalTarget::Request: return target.kind == RecordKind::Request;
    case RefusalTarget::VerifiedEffect:
      return target.kind == RecordKind::Result && target.schema == model::schema_id(kEffectConfirmationSchema);
  }
  return false;
}

}  // namespace

Result<log::RecordDraft> build_refusal(const LogView& log, const RefusalArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto target = record_argument(log, "target", args.target);
  if (!target) return std::unexpected(target.error());
  auto kind = enum_argument<RefusalTarget>("target_kind", args.target_kind);
  if (!kind) return std::unexpected(kind.error());
  if (!kind_fits(**target, *kind)) {
    const std::string expected = *kind == RefusalTarget::VerifiedEffect
                                     ? "a Result of schema " + std::string(kEffectConfirmationSchema)
                                     : with_article(model::name(*kind));
    return refuse("target " + json::quoted(args.target) + " is " + with_article(model::name((*target)->kind)) +
                  ", not " + expected);
  }
  std::optional<model::ReasonCode> reason;
  if (args.reason_code) {
    reason = json::parse_enum<model::ReasonCode>(*args.reason_code);
    if (!reason) return malformed("invalid reason_code " + json::quoted(*args.reason_code) + " (expected a reason code name)");
  }

  model::RefusalData data;
  data.target_id = (*target)->id;
  data.target_kind = *kind;
  data.reason_code = reason;
  log::RecordDraft d = empty_draft(log.rules, std::move(*author), "quillmar.refusal.v1", model::RecordKind::Refusal);
  if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  d.refs.push_back({model::RefType::Cause, data.target_id});
  return d;
}

}  // namespace quillmar::builders
