// Verdict records: the check every Verdict of a log passes, the comparison of a recorded verdict
// with a fresh judgement, and the building of the Verdict the writer appends.
#include "core/model/schema.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

using model::ReasonCode;
using model::Record;
using model::VerdictData;
using model::VerdictResult;

const Digest32& verdict_schema() {
  static const Digest32 id = model::schema_id("quillmar.verdict.v1");
  return id;
}

constexpr std::string_view kVerifierId = "verifier";

VerdictData verdict_data(const Judgement& judgement) {
  return judgement ? VerdictData{VerdictResult::Reject, *judgement} : VerdictData{VerdictResult::Accept, std::nullopt};
}

}  // namespace

// Canonical Verdict payloads have one shape, {"reason":null or a reason name,"result":"Accept" or
// "Reject"}: matching it is the whole of "reads as VerdictData and re-encodes to the same bytes",
// without a JSON parse. Half the records of every log are Verdicts.
std::optional<VerdictData> canonical_verdict(std::string_view data) {
  constexpr std::string_view kReason = R"({"reason":)";
  constexpr std::string_view kResult = R"(,"result":")";
  constexpr std::string_view kEnd = R"("})";
  if (!data.starts_with(kReason)) return std::nullopt;
  data.remove_prefix(kReason.size());
  VerdictData out;
  if (data.starts_with("null")) {
    data.remove_prefix(4);
  } else {
    if (!data.starts_with('"')) return std::nullopt;
    const size_t close = data.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    out.reason = model::parse_enum<ReasonCode>(data.substr(1, close - 1));
    if (!out.reason) return std::nullopt;
    data.remove_prefix(close + 1);
  }
  if (!data.starts_with(kResult) || !data.ends_with(kEnd)) return std::nullopt;
  data.remove_prefix(kResult.size());
  data.remove_suffix(kEnd.size());
  const auto result = model::parse_enum<VerdictResult>(data);
  if (!result) return std::nullopt;
  out.result = *result;
  return out;
}

VerdictCheck check_verdict_record(const Record& verdict, const RecordIndex& index, const VerifierRules& rules,
                                  bool id_checked) {
  if (!id_checked) {
    const auto id = model::record_id(verdict);
    if (!id || *id != verdict.id) return {ReasonCode::InvalidPayload, {}};
  }
  if (verdict.schema != verdict_schema()) return {ReasonCode::KindSchemaMismatch, {}};
  if (verdict.author.type != model::AuthorRole::Verifier || verdict.author.signature || verdict.space != rules.space ||
      verdict.evidence != model::EvidenceClass::Deterministic) {
    return {ReasonCode::InvalidPayload, {}};
  }
  const auto parsed =
      canonical_verdict(std::string_view(reinterpret_cast<const char*>(verdict.data.data()), verdict.data.size()));
  if (!parsed) return {ReasonCode::InvalidPayload, {}};
  if (verdict.refs.size() != 1 || verdict.refs.front().type != model::RefType::Cause) {
    return {ReasonCode::InvalidPayload, {}};
  }
  const Digest32& target_id = verdict.refs.front().target;
  const Record* target = index.find(target_id);
  if (target == nullptr) return {ReasonCode::RefUnresolved, {}};
  if (target->kind == model::RecordKind::Verdict || target->space != verdict.space || target->thread != verdict.thread) {
    return {ReasonCode::InvalidPayload, {}};
  }
  if (index.judged(target_id)) return {ReasonCode::InvalidPayload, {}};
  return {kAccepted, *parsed};
}

Judgement check_verdict(const Record& verdict, const RecordIndex& index, const VerifierRules& rules) {
  return check_verdict_record(verdict, index, rules, /*id_checked=*/false).judgement;
}

std::optional<ReasonCode> compare_verdict(const VerdictData& recorded, const Judgement& judged) {
  const bool accept = recorded.result == VerdictResult::Accept;
  if (!judged) {
    // Accepted: only a plain Accept agrees.
    if (accept && !recorded.reason) return std::nullopt;
    return ReasonCode::InvalidPayload;
  }
  // Rejected with X: only Reject with X agrees; anything else fails with X.
  if (!accept && recorded.reason == judged) return std::nullopt;
  return *judged;
}

Result<Record> build_verdict(const Record& subject, uint64_t time, const Judgement& judgement) {
  Record v;
  v.space = subject.space;
  v.thread = subject.thread;
  v.time = time;
  v.author = model::Author{std::string(kVerifierId), model::AuthorRole::Verifier, std::nullopt};
  v.kind = model::RecordKind::Verdict;
  v.schema = verdict_schema();
  auto bytes = model::payload_bytes(verdict_data(judgement));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  v.data.assign(bytes->begin(), bytes->end());
  v.refs = {model::Ref{model::RefType::Cause, subject.id}};
  v.evidence = model::EvidenceClass::Deterministic;
  if (auto sealed = model::seal(v); !sealed) return std::unexpected(std::move(sealed.error()));
  return v;
}

}  // namespace quillmar::verify
