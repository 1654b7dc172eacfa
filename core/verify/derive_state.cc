// The derived state a log's own Verdicts establish, without judging anything: for logs that have
// already passed replay (an opened writer, profiles, queries).
#include <unordered_map>

#include "core/crypto/digest.h"
#include "core/verify/judging.h"

namespace quillmar::verify {
namespace {

struct IdHash {
  size_t operator()(const Digest32& id) const {
    size_t h;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};

}  // namespace

Result<DerivedState> derive_state(std::span<const model::Record> records) {
  RecordIndex index;
  return derive_state(records, index);
}

Result<DerivedState> derive_state(std::span<const model::Record> records, RecordIndex& index) {
  // The last Verdict for a subject is the one that counts.
  std::unordered_map<Digest32, model::VerdictData, IdHash> recorded;
  for (const model::Record& r : records) {
    if (r.kind != model::RecordKind::Verdict) continue;
    const model::Ref* cause = nullptr;
    for (const model::Ref& ref : r.refs) {
      if (ref.type == RefType::Cause) {
        cause = &ref;
        break;
      }
    }
    if (cause == nullptr) continue;
    auto data = model::read_payload_as<model::VerdictData>(
        std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size()));
    if (!data) {
      return fail(ErrorCode::Malformed,
                  "Verdict record " + crypto::to_lower_hex(r.id) + " does not read: " + data.error().message);
    }
    recorded.insert_or_assign(cause->target, *data);
  }

  DerivedState state;
  for (size_t i = 0; i < records.size(); ++i) {
    const model::Record& r = records[i];
    index.sync(records.first(i + 1));
    if (r.kind == model::RecordKind::Verdict) continue;
    const auto it = recorded.find(r.id);
    if (it == recorded.end()) continue;
    // A recorded Accept applies whatever reason it carries.
    const Judgement verdict = it->second.result == model::VerdictResult::Accept
                                  ? kAccepted
                                  : Judgement(it->second.reason.value_or(model::ReasonCode::InvalidPayload));
    if (auto applied = apply(state, r, verdict, index); !applied) return std::unexpected(std::move(applied.error()));
  }
  state.applied_up_to = records.empty() ? 0 : records.back().time;
  return state;
}

}  // namespace quillmar::verify
