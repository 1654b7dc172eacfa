// Receipt validation on arbitrary bytes: it must never crash, hang or leak, and the report it gives
// must hold together whatever the input. A broken promise aborts, so the fuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/profiles/evaluate.h"
#include "core/profiles/profile_table.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"

namespace {

using quillmar::receipt::Report;
using quillmar::receipt::ReportStatus;

// Aborts instead of returning so the fuzzer or sanitizer treats a broken rule as a crash and keeps
// the input; the message on stderr names which rule failed.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "report does not hold together: %s\n", what);
  std::abort();
}

// Built once, on first call, and shared by validation and the direct evaluation so both ask for
// the same three profile ids.
const std::vector<std::string>& requested() {
  static const std::vector<std::string> ids = {std::string(quillmar::profiles::kCoreProfileId),
                                               std::string(quillmar::profiles::kSignedProfileId),
                                               std::string(quillmar::profiles::kDeliveryProfileId)};
  return ids;
}

void check(const Report& r) {
  // A report that carries a problem must be Invalid and otherwise empty: no reason, no profiles,
  // zero counts and time, no sets and default standing.
  if (r.problem) {
    require(r.status == ReportStatus::Invalid, "a problem report is Invalid");
    require(!r.reason && r.profiles.empty() && r.record_count == 0 && r.checked_records == 0 && r.last_time == 0,
            "a problem report carries nothing else");
    require(r.retracted.empty() && r.tainted.empty() && r.standing == quillmar::verify::Standing{},
            "a problem report has no sets");
  } else {
    // The reason is present if and only if the status is Invalid, and a replay that did not fail
    // must have checked every record.
    require(r.reason.has_value() == (r.status == ReportStatus::Invalid), "a reason exactly when replay failed");
    require(r.checked_records <= r.record_count, "no more checked than there are records");
    require(r.status == ReportStatus::Invalid || r.checked_records == r.record_count, "a passed replay checks all");
    require(r.status != ReportStatus::Clean || (r.retracted.empty() && r.tainted.empty()), "clean means untouched");
    // Adding the bool counts the matches, so a requested profile that is missing or listed twice
    // gives a count other than one.
    for (const std::string& id : requested()) {
      size_t seen = 0;
      for (const auto& p : r.profiles) seen += p.id == id;
      require(seen == 1, "every requested profile is reported once");
    }
    for (const auto& p : r.profiles) {
      // An id the profile table does not know must come back Unknown and a known one never may;
      // known ones carry one clause result for each clause in the table.
      const bool known = quillmar::profiles::profile_table(p.id) != nullptr;
      require(known == (p.status != quillmar::receipt::ProfileStatus::Unknown), "unknown exactly for unknown ids");
      require(!known || p.clauses.size() == quillmar::profiles::profile_table(p.id)->clauses.size(),
              "one result per clause");
    }
  }
  // Rendering is checked for problem and non-problem reports alike.
  const std::string text = quillmar::receipt::render_text(r);
  require(!text.empty() && text.back() == '\n', "the text ends its last line");
}

// The profile evaluators are also an interface of their own: given records that never passed
// replay and a report that calls them Clean, they must still not crash.
void evaluate_unreplayed(std::string_view bytes) {
  auto parsed = quillmar::receipt::read_receipt(bytes);
  // Bytes that do not parse as a receipt leave nothing to evaluate.
  if (!parsed) return;
  quillmar::receipt::Report clean;
  // Only the status is set, so the evaluators see a Clean claim with none of the sets or counts
  // that replay would fill in.
  clean.status = ReportStatus::Clean;
  const auto results = quillmar::profiles::evaluate_profiles(*parsed, clean, requested());
  require(results.size() >= requested().size(), "every requested profile is evaluated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(quillmar::validation::validate_receipt(bytes, quillmar::receipt::ReceiptLimits{}, requested()));
  evaluate_unreplayed(bytes);
  return 0;
}
