// `evaluate`: one judgement of a candidate. The v1 shape records passed, failed or a score; the
// extended shape adds who decided, on what basis, about which artifacts and requirements, and
// admits the fail-closed outcomes. An attested evaluation is the extended shape signed by its
// author, so it needs the author's key.
#include <algorithm>
#include <array>
#include <utility>

#include "core/builders/builders.h"
#include "core/builders/draft_support.h"

#include "core/crypto/digest.h"
#include "core/json/quoted.h"
#include "core/model/record_id_argument.h"

namespace quillmar::builders {
namespace {

using model::OutcomeWord;

// Seven outcomes are counted, with score counted by its presence. For example, passed=True
// together with score=3 counts 2 and is refused. Since exactly one holds, the order of the ifs
// below does not change the result.
Result<model::EvaluationOutcome> the_one_outcome(const EvaluateArgs& a) {
  const bool held[] = {a.passed, a.failed, a.score.has_value(), a.blocked, a.insufficient, a.stale, a.not_run};
  if (std::count(std::begin(held), std::end(held), true) != 1) {
    return refuse("exactly one of passed, failed, score, blocked, insufficient, stale, or not_run is required");
  }
  // build_evaluation refuses a score without a scale before calling this, so `*a.scale` is set.
  if (a.score) return model::ScoredValue{*a.score, *a.scale};
  if (a.passed) return OutcomeWord::Passed;
  if (a.failed) return OutcomeWord::Failed;
  if (a.blocked) return OutcomeWord::Blocked;
  if (a.insufficient) return OutcomeWord::Insufficient;
  if (a.stale) return OutcomeWord::Stale;
  return OutcomeWord::NotRun;
}

// The arguments that only the extended shape records, in the order messages name them; an empty
// list counts as given.
std::string extended_arguments_given(const EvaluateArgs& a) {
  // passed, failed and score are absent from this table because the v1 shape can hold them; the
  // four fail-closed outcomes are present because only the extended shape can.
  const std::pair<std::string_view, bool> arguments[] = {
      {"evaluator", a.evaluator.has_value()},
      {"evaluator_version", a.evaluator_version.has_value()},
      {"procedure_hash", a.procedure_hash.has_value()},
      {"input_hash", a.input_hash.has_value()},
      {"basis", a.basis.has_value()},
      {"requirements", a.requirements.has_value()},
      {"artifacts", a.artifacts.has_value()},
      {"blocked", a.blocked},
      {"insufficient", a.insufficient},
      {"stale", a.stale},
      {"not_run", a.not_run},
  };
  // The given names are joined in table order; evaluator and stale given, for example, yield
  // "evaluator, stale".
  std::string names;
  for (const auto& [name, given] : arguments) {
    if (!given) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// Sorted and without repeats, each an accepted Requirement of this log.
Result<std::vector<Digest32>> accepted_requirements(const LogView& log, std::span<const std::string_view> texts) {
  auto ids = parse_record_ids(texts);
  if (!ids) return std::unexpected(ids.error());
  // Sorting and then unique make the order given irrelevant and collapse repeats; for example, [B,
  // A, B] becomes [A, B]. The payload and the refs both take this order.
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  for (const Digest32& id : *ids) {
    const model::Record* r = log.log.find(id);
    // A missing id, a record of another kind and an unaccepted Requirement all produce the same
    // refusal, which names the id in lowercase hex.
    if (r == nullptr || r->kind != model::RecordKind::Requirement || !log.state.accepted(id)) {
      return refuse("requirement " + crypto::to_lower_hex(id) + " is not an accepted Requirement in this log");
    }
  }
  return ids;
}

// An absent text is a success holding an empty optional. A present text must parse as a
// 64-character hex digest, or it is Malformed.
Result<std::optional<Digest32>> optional_hash(std::string_view name, std::optional<std::string_view> text) {
  if (!text) return std::optional<Digest32>();
  auto hash = crypto::parse_lower_hex32(*text);
  if (!hash) return malformed("invalid " + std::string(name) + " " + json::quoted(*text) + " (expected 64 hex chars)");
  return std::optional<Digest32>(*hash);
}

// build_evaluation calls this only once it has seen both evaluator and basis, so both dereferences
// below are set. An artifacts argument given as an empty list yields empty evidence.
Result<model::EvaluationDataV2> extended_payload(const EvaluateArgs& a, const Digest32& candidate,
                                                 model::EvaluationOutcome outcome, std::vector<Digest32> requirements) {
  if (a.evaluator->empty()) return refuse("evaluator must be non-empty");
  auto basis = model::parse_enum<model::EvaluationBasis>(*a.basis);
  if (!basis) return malformed("invalid basis " + json::quoted(*a.basis) + " (expected 'recomputed' or 'declared')");
  auto procedure_hash = optional_hash("procedure_hash", a.procedure_hash);
  if (!procedure_hash) return std::unexpected(procedure_hash.error());
  auto input_hash = optional_hash("input_hash", a.input_hash);
  if (!input_hash) return std::unexpected(input_hash.error());
  std::vector<model::ArtifactRef> evidence;
  if (a.artifacts) {
    auto parsed = source::parse_artifacts(*a.artifacts);
    if (!parsed) return std::unexpected(parsed.error());
    evidence = std::move(*parsed);
  }
  model::EvaluationDataV2 data;
  data.candidate = candidate;
  data.criterion = std::string(a.criterion);
  if (a.procedure) data.procedure = std::string(*a.procedure);
  data.outcome = outcome;
  data.evaluator.id = std::string(*a.evaluator);
  if (a.evaluator_version) data.evaluator.version = std::string(*a.evaluator_version);
  data.evaluator.procedure_hash = *procedure_hash;
  data.evaluator.input_hash = *input_hash;
  data.basis = *basis;
  data.evidence = std::move(evidence);
  data.requirements = std::move(requirements);
  return data;
}

}  // namespace

// The refs are the candidate first, then the requirements in sorted order, then the uses in the
// order given. The uses are neither deduplicated nor looked up here, so they may repeat a
// requirement id.
Result<log::RecordDraft> build_evaluation(const LogView& log, const EvaluateArgs& args) {
  auto author = resolve_author(log.rules, args.author);
  if (!author) return std::unexpected(author.error());
  auto candidate = model::parse_record_id_argument(args.candidate);
  if (!candidate) return std::unexpected(candidate.error());
  // The signer check comes before any outcome check, so an attested call without a key is refused
  // first even if the rest is also wrong.
  if (args.attested && !args.author_has_signer) {
    return refuse("attested=True requires a signer for " + json::quoted(args.author) +
                  ": pass signers={...} to Writer");
  }
  if (args.score && !args.scale) return refuse("score requires scale (the denominator)");
  auto outcome = the_one_outcome(args);
  if (!outcome) return std::unexpected(outcome.error());
  const std::string extended = extended_arguments_given(args);
  // Any extended argument without both evaluator and basis is refused. blocked=True alone, for
  // example, gives "the extended evaluation (blocked) requires both evaluator and basis".
  if (!extended.empty() && !(args.evaluator && args.basis)) {
    return refuse("the extended evaluation (" + extended +
                  ") requires both evaluator and basis ('recomputed' or 'declared')");
  }

  // The candidate id is only parsed; whether it names a Candidate of this log is not checked here.
  std::vector<model::Ref> refs{{model::RefType::Use, *candidate}};
  std::vector<Digest32> requirements;
  if (args.requirements) {
    auto ids = accepted_requirements(log, *args.requirements);
    if (!ids) return std::unexpected(ids.error());
    requirements = std::move(*ids);
    for (const Digest32& id : requirements) refs.push_back({model::RefType::Use, id});
  }
  if (args.uses) {
    auto ids = parse_record_ids(*args.uses);
    if (!ids) return std::unexpected(ids.error());
    for (const Digest32& id : *ids) refs.push_back({model::RefType::Use, id});
  }

  log::RecordDraft d;
  if (extended.empty()) {
    // The v1 shape cannot be attested. Because the fail-closed outcomes count as extended
    // arguments, this branch only ever holds passed, failed or a score.
    if (args.attested) return refuse("attested=True requires the extended shape: give evaluator and basis");
    model::EvaluationData data;
    data.candidate = *candidate;
    data.criterion = std::string(args.criterion);
    if (args.procedure) data.procedure = std::string(*args.procedure);
    data.outcome = *outcome;
    d = empty_draft(log.rules, std::move(*author), "quillmar.evaluation.v1", model::RecordKind::Evaluation);
    if (auto st = set_payload(d, data); !st) return std::unexpected(st.error());
  } else {
    // The requirements move into the payload; the refs built above already hold their own copies.
    auto data = extended_payload(args, *candidate, *outcome, std::move(requirements));
    if (!data) return std::unexpected(data.error());
    // The attested schema has the same payload: the author's signature, added at commit, is what
    // makes it attested.
    const std::string_view schema = args.attested ? "quillmar.evaluation.attested.v1" : "quillmar.evaluation.v2";
    d = empty_draft(log.rules, std::move(*author), schema, model::RecordKind::Evaluation);
    if (auto st = set_payload(d, *data); !st) return std::unexpected(st.error());
  }
  // The refs are set last, replacing the empty list that empty_draft left, in both the v1 and the
  // extended shape.
  d.refs = std::move(refs);
  return d;
}

}  // namespace quillmar::builders
