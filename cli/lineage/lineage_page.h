// What the lineage page shows of a log: every subject record, accepted or rejected, each with the
// Verdict that judged it folded in, what it says, its marks and its signature state, and the edges
// between them; beside them the report that validation made of the same records. Unlike the
// lineage graph (lineage_graph.h), it needs no verified log: a log that does not verify is shown
// as it stands, its report saying so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/reason_code.h"
#include "core/model/record.h"
#include "core/receipt/report.h"

namespace quillmar::cli::lineage {

// What the log's Verdicts say of a subject.
enum class Decision : uint8_t {
  Accepted,
  Rejected,
  NoVerdict,          // no Verdict names it
  UnreadableVerdict,  // the Verdict naming it does not read
  IsVerdict,          // the node is a Verdict that judges no subject before it
};

struct PageNode {
  size_t position = 0;  // of the subject in the log
  std::optional<size_t> verdict_position;
  Decision decision = Decision::NoVerdict;
  std::optional<model::ReasonCode> reason;  // of a rejection
  std::string says;                         // what the payload says, whole (record_says.h); empty when it does not read
  bool payload_reads = false;               // the data reads under the record's schema
  std::string signature;                    // the signature state, in words
  bool retracted = false;
  bool tainted = false;
  bool compromised = false;
  bool unsound = false;
  // Why replay stopped at this record (or at its Verdict), when it did: empty otherwise.
  std::string stopped;
};

struct PageEdge {
  uint32_t from = 0;  // index of the earlier node
  uint32_t to = 0;    // index of the node that names it
  std::string_view label;
};

struct LineagePage {
  receipt::Report report;
  std::vector<model::Record> records;  // every record of the log, in order
  std::vector<PageNode> nodes;         // the subjects (and stray Verdicts), in log order
  std::vector<PageEdge> edges;         // by `to`, then in the order the record names them; no repeats
};

// The signature states the page states.
inline constexpr std::string_view kUnsigned = "unsigned";
inline constexpr std::string_view kSignatureNotVerified = "signature not verified";

// Builds the page of `records`, of which `report` is the validation. Only a clean or tainted report
// vouches for the records: it alone sets marks and calls a signature verified.
LineagePage lineage_page(std::vector<model::Record> records, receipt::Report report);

// How a node's decision reads: "accepted", "rejected: Reason", "no verdict", ...
std::string decision_text(const PageNode& node);

// The marks of a node as people read them: "retracted, tainted", or empty.
std::string marks_text(const PageNode& node);

}  // namespace quillmar::cli::lineage
