// What the evaluators of one validation share: the receipt and the report, the derived state the
// receipt's recorded verdicts establish (rebuilt at most once), the payloads read so far, and the
// core profile's result, which the core profile and both dependency clauses report.
#pragma once

#include <optional>
#include <span>

#include "core/model/payload.h"
#include "core/model/record.h"
#include "core/profiles/profile_result.h"
#include "core/receipt/receipt.h"
#include "core/receipt/report.h"
#include "core/verify/replay.h"
#include "core/verify/state.h"

namespace quillmar::profiles {

class EvaluationContext {
 public:
  EvaluationContext(const receipt::Receipt& receipt, const receipt::Report& report)
      : receipt_(receipt), report_(report) {}
  EvaluationContext(const EvaluationContext&) = delete;
  EvaluationContext& operator=(const EvaluationContext&) = delete;

  const receipt::Receipt& receipt() const { return receipt_; }
  const receipt::Report& report() const { return report_; }
  const verify::VerifierRules& rules() const { return receipt_.rules; }
  std::span<const model::Record> records() const { return receipt_.records; }
  bool invalid() const { return report_.status == receipt::ReportStatus::Invalid; }

  // The state rebuilt from the recorded verdicts; null when it cannot be rebuilt.
  const verify::DerivedState* state();

  // Valid once `state()` was asked for; both only find records of the receipt.
  bool accepted(const Digest32& id) const { return state_ && state_->accepted(id); }
  std::optional<size_t> position(const Digest32& id) { return index().position(id); }

  // The payload of the record at `position`, read by its schema once, when it is a T.
  template <class T>
  const T* payload(size_t position) {
    const model::Payload* p = index().payload(position);
    return p ? std::get_if<T>(p) : nullptr;
  }

  // "quillmar-core-v1" evaluated undeclared, once.
  const ProfileResult& core_result();

 private:
  const verify::RecordIndex& index();

  const receipt::Receipt& receipt_;
  const receipt::Report& report_;
  verify::RecordIndex index_;
  bool state_tried_ = false;
  bool indexed_ = false;
  std::optional<verify::DerivedState> state_;
  std::optional<ProfileResult> core_;
};

}  // namespace quillmar::profiles
