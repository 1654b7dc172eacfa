#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/receipt/report.h"

namespace quillmar::receipt {
namespace {

constexpr std::string_view kUpperStatus[] = {"CLEAN", "TAINTED", "INVALID"};
constexpr std::string_view kLowerStatus[] = {"clean", "tainted", "invalid"};
constexpr std::string_view kUpperProfileStatus[] = {"CONFORMANT", "NON-CONFORMANT", "UNKNOWN"};

// Labels are padded so that every value starts in column 18.
constexpr size_t kValueColumn = 17;
// How many characters of a clause's detail the text shows: more than any clause writes about a
// receipt of ordinary size, few enough that a receipt cannot make one line megabytes long. The
// JSON form of a report keeps the whole detail.
constexpr size_t kDetailChars = 2048;

// Text the receipt supplies (its declared version, a profile id it declares, a clause's detail,
// which quotes the receipt's records) reaches a terminal only escaped and bounded: an escape
// sequence in it could clear the screen and draw a report of its own, a line feed forge a line.

void line(std::string& out, std::string_view label, std::string_view value) {
  out.append(label);
  out.append(label.size() < kValueColumn ? kValueColumn - label.size() : 1, ' ');
  out.append(value);
  out.push_back('\n');
}

void id_block(std::string& out, std::string_view title, const verify::IdSet& ids) {
  if (ids.empty()) return;
  out.append(title).append(" (").append(std::to_string(ids.size())).append("):\n");
  for (const Digest32& id : ids.sorted()) out.append("  ").append(crypto::to_lower_hex(id)).push_back('\n');
}

// How a result stands to the receipt's claims, as its heading shows it.
std::string_view claim(const receipt::ProfileResult& p) {
  if (!p.declared) return "required";
  if (!p.declaration_matches) return "declared";
  return *p.declaration_matches ? "declared, declaration matches" : "declared, DECLARATION MISMATCH";
}

void profile_block(std::string& out, const receipt::ProfileResult& p) {
  out.append("profile ").append(excerpt(p.id)).append(": ");
  out.append(kUpperProfileStatus[static_cast<size_t>(p.status)]);
  out.append(" (").append(claim(p)).append(")\n");
  // An unknown profile has no table: nothing was evaluated to show.
  if (p.status == receipt::ProfileStatus::Unknown) return;
  line(out, "  hash:", crypto::to_lower_hex(p.hash));
  for (const receipt::ClauseResult& c : p.clauses) {
    out.append("  ").append(c.passed ? "ok  " : "FAIL").append(" ").append(excerpt(c.id)).append(": ");
    out.append(excerpt(c.detail, kDetailChars));
    out.push_back('\n');
  }
}

}  // namespace

std::string_view lower_name(ReportStatus status) { return kLowerStatus[static_cast<size_t>(status)]; }

namespace {

// The first line of a report that failed requirements: the status is no longer the headline.
std::string gate_outcome(ReportStatus status, size_t unmet) {
  return std::string(kLowerStatus[static_cast<size_t>(status)]) + ", " + std::to_string(unmet) +
         (unmet == 1 ? " REQUIREMENT NOT MET" : " REQUIREMENTS NOT MET");
}

std::string render(const Report& r, std::span<const std::string> unmet) {
  std::string out;
  line(out, "status:", unmet.empty() ? std::string(kUpperStatus[static_cast<size_t>(r.status)])
                                     : gate_outcome(r.status, unmet.size()));
  if (r.problem) line(out, "problem:", *r.problem);
  if (r.reason) line(out, "reject reason:", json::name(*r.reason));
  line(out, "spec version:", excerpt(r.spec_version));
  line(out, "records:", std::to_string(r.record_count));
  line(out, "checked:", std::to_string(r.checked_records));
  line(out, "last time:", std::to_string(r.last_time));
  line(out, "head hash:", crypto::to_lower_hex(r.head_hash));
  line(out, "rules hash:", crypto::to_lower_hex(r.rules_hash));
  id_block(out, "retracted", r.retracted);
  id_block(out, "tainted", r.tainted);
  id_block(out, "standing-compromised", r.standing.compromised);
  id_block(out, "unsound selections", r.standing.unsound);
  if (!r.standing.restorations.empty()) {
    out.append("restorations (").append(std::to_string(r.standing.restorations.size())).append("):\n");
    for (const auto* entry : r.standing.restorations.sorted()) {
      out.append("  ").append(crypto::to_lower_hex(entry->first)).append(" <- \n");
      for (const Digest32& id : entry->second.sorted()) out.append("    ").append(crypto::to_lower_hex(id)).push_back('\n');
    }
  }
  for (const receipt::ProfileResult& p : r.profiles) profile_block(out, p);
  if (!unmet.empty()) {
    out.append("unmet requirements (").append(std::to_string(unmet.size())).append("):\n");
    for (const std::string& u : unmet) out.append("  ").append(u).push_back('\n');
  }
  return out;
}

}  // namespace

std::string render_text(const Report& r) { return render(r, {}); }

std::string render_text(const Report& r, std::span<const std::string> unmet) { return render(r, unmet); }

}  // namespace quillmar::receipt
