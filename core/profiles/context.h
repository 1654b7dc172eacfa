// What the evaluators of one validation share: the receipt and the report, the derived state the
// receipt's recorded verdicts establish (rebuilt at most once), the payloads read so far, and the
// core profile's result, which the core profile and both dependency clauses report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/receipt/profile_result.h"
#include "core/receipt/receipt.h"
#include "core/receipt/report.h"
#include "core/verify/replay.h"
#include "core/verify/state.h"

namespace quillmar::profiles {

class EvaluationContext {
 public:
  // `replayed`, when given, is what the replay of these records that made `report` ended with:
  // its state is the one the recorded verdicts establish, so it is not rebuilt.
  EvaluationContext(const receipt::Receipt& receipt, const receipt::Report& report,
                    const verify::ReplayedLog* replayed = nullptr)
      : receipt_(receipt), report_(report), replayed_(replayed) {}
  EvaluationContext(const EvaluationContext&) = delete;
  EvaluationContext& operator=(const EvaluationContext&) = delete;

  const receipt::Receipt& receipt() const { return receipt_; }
  const receipt::Report& report() const { return report_; }
  const verify::VerifierRules& rules() const { return receipt_.rules; }
  std::span<const model::Record> records() const { return receipt_.records; }
  bool invalid() const { return report_.status == receipt::ReportStatus::Invalid; }

  // The state the recorded verdicts establish; null when it cannot be rebuilt. Rebuilt at most
  // once, and not at all when the replay's is at hand.
  const verify::DerivedState* state();

  // Whether the record at `position` of the receipt is accepted (false without a state).
  bool accepted_at(size_t position) {
    if (!accepted_built_) build_accepted();
    return accepted_[position] != 0;
  }
  // The first position of a record with this id, if the receipt has one.
  std::optional<size_t> position(const Digest32& id) { return index().position(id); }

  // The payload of the record at `position`, read by its schema once, when it is a T.
  template <class T>
  const T* payload(size_t position) {
    const model::Payload* p = index().payload(position);
    return p ? std::get_if<T>(p) : nullptr;
  }

  // "quillmar-core-v1" evaluated undeclared, once.
  const receipt::ProfileResult& core_result();

 private:
  const verify::RecordIndex& index();
  void build_accepted();

  const receipt::Receipt& receipt_;
  const receipt::Report& report_;
  const verify::ReplayedLog* replayed_;
  bool state_tried_ = false;
  bool indexed_ = false;
  const verify::DerivedState* state_ = nullptr;  // the replayed state or `derived_`
  const verify::RecordIndex* index_ = nullptr;    // the replayed index or `own_index_`
  std::optional<verify::DerivedState> derived_;
  verify::RecordIndex own_index_;
  bool accepted_built_ = false;
  std::vector<uint8_t> accepted_;  // by position
  std::optional<receipt::ProfileResult> core_;
};

}  // namespace quillmar::profiles
