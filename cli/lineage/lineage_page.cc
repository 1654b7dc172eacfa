#include "cli/lineage/lineage_page.h"

#include <unordered_map>

#include "core/json/enum_names.h"
#include "core/model/payload.h"
#include "core/model/schema.h"
#include "cli/lineage/lineage_graph.h"
#include "cli/lineage/record_says.h"
#include "core/verify/id_containers.h"

namespace quillmar::cli::lineage {
namespace {

using model::RecordKind;

// The label of an edge that a ref gives when the record's lineage does not say more.
std::string_view ref_label(RecordKind kind, model::RefType type) {
  if (kind == RecordKind::Retraction && type == model::RefType::Cause) return "retracts";
  if (kind == RecordKind::Verdict) return "judges";
  switch (type) {
    case model::RefType::Cause: return "cause";
    case model::RefType::Use: return "uses";
    case model::RefType::Require: return "requires";
    case model::RefType::Replace: return "replaces";
  }
  return {};
}

class Builder {
 public:
  Builder(std::vector<model::Record> records, receipt::Report report) {
    page_.records = std::move(records);
    page_.report = std::move(report);
    vouched_ = page_.report.status != receipt::ReportStatus::Invalid;
  }

  LineagePage build() {
    const std::vector<model::Record>& records = page_.records;
    std::vector<std::optional<model::Payload>> payloads;
    for (size_t pos = 0; pos < records.size(); ++pos) {
      const model::Record& r = records[pos];
      if (r.kind == RecordKind::Verdict && fold_verdict(pos)) continue;
      node_of_.try_emplace(r.id, static_cast<uint32_t>(page_.nodes.size()));
      PageNode n;
      n.position = pos;
      n.decision = r.kind == RecordKind::Verdict ? Decision::IsVerdict : Decision::NoVerdict;
      payloads.push_back(payload_of(r));
      if (payloads.back()) {
        n.payload_reads = true;
        n.says = record_says(*payloads.back());
      }
      page_.nodes.push_back(std::move(n));
    }
    for (PageNode& n : page_.nodes) annotate(n);
    mark_where_replay_stopped();
    for (uint32_t i = 0; i < page_.nodes.size(); ++i) {
      edges_into(i, payloads[i] ? &*payloads[i] : nullptr);
    }
    return std::move(page_);
  }

 private:
  // Folds the Verdict at `pos` into the subject it names, when that subject stands before it and has
  // no Verdict yet. False when it names none such: the Verdict is then a node of its own.
  bool fold_verdict(size_t pos) {
    const model::Record& v = page_.records[pos];
    if (v.refs.empty() || v.refs.front().type != model::RefType::Cause) return false;
    const auto it = node_of_.find(v.refs.front().target);
    if (it == node_of_.end()) return false;
    PageNode& subject = page_.nodes[it->second];
    if (subject.verdict_position || subject.decision == Decision::IsVerdict) return false;
    subject.verdict_position = pos;
    auto data = model::read_payload_as<model::VerdictData>(
        std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
    if (!data) {
      subject.decision = Decision::UnreadableVerdict;
    } else if (data->result == model::VerdictResult::Accept) {
      subject.decision = Decision::Accepted;
    } else {
      subject.decision = Decision::Rejected;
      subject.reason = data->reason;
    }
    // A ref to the Verdict leads to what it judged.
    node_of_.try_emplace(v.id, it->second);
    return true;
  }

  void annotate(PageNode& n) {
    const model::Record& r = page_.records[n.position];
    if (!r.author.signature) {
      n.signature = kUnsigned;
    } else if (vouched_ && n.decision == Decision::Accepted) {
      // Replay verified the signature of every subject it accepted, and the report says replay passed.
      n.signature = "verified";
    } else {
      n.signature = kSignatureNotVerified;
    }
    if (!vouched_) return;
    const receipt::Report& rep = page_.report;
    n.retracted = rep.retracted.contains(r.id);
    n.tainted = rep.tainted.contains(r.id);
    n.compromised = r.kind == RecordKind::Candidate && rep.standing.compromised.contains(r.id);
    n.unsound = r.kind == RecordKind::Selection && rep.standing.unsound.contains(r.id);
  }

  // Replay stops at a subject (or the stray Verdict where a subject should be) and names it by its
  // position; a broken time chain or a wrong id stops it before any record, at position 0.
  void mark_where_replay_stopped() {
    const receipt::Report& rep = page_.report;
    const std::vector<model::Record>& records = page_.records;
    if (rep.status != receipt::ReportStatus::Invalid || rep.problem || !rep.reason) return;
    if (rep.checked_records >= records.size()) return;
    const std::string reason(json::name(*rep.reason));
    if (rep.checked_records == 0) {
      bool chain_or_id = false;
      for (size_t pos = 0; pos < records.size(); ++pos) {
        const uint64_t expected = pos == 0 ? 1 : records[pos - 1].time + 1;
        if (records[pos].time != expected) {
          mark(pos, "replay stopped: time " + std::to_string(records[pos].time) + " where " + std::to_string(expected) +
                        " was due (" + reason + ")");
          chain_or_id = true;
        }
        const auto id = model::record_id(records[pos]);
        if (!id || *id != records[pos].id) {
          mark(pos, "replay stopped: the id is not the hash of the record's content (" + reason + ")");
          chain_or_id = true;
        }
      }
      if (chain_or_id) return;
    }
    mark(rep.checked_records, "replay stopped here: " + reason);
  }

  void mark(size_t position, std::string why) {
    for (PageNode& n : page_.nodes) {
      if (n.position == position || n.verdict_position == position) {
        if (n.stopped.empty()) n.stopped = std::move(why);
        return;
      }
    }
  }

  void edges_into(uint32_t i, const model::Payload* payload) {
    const model::Record& r = page_.records[page_.nodes[i].position];
    const auto edge = [&](const Digest32& from, std::string_view label) {
      const auto it = node_of_.find(from);
      if (it == node_of_.end() || it->second == i) return;
      // Edges are added target by target: a repeat can only be among this target's, at the end.
      for (auto x = page_.edges.rbegin(); x != page_.edges.rend() && x->to == i; ++x) {
        if (x->from == it->second && x->label == label) return;
      }
      page_.edges.push_back(PageEdge{it->second, i, label});
    };
    if (lineage_edges_into(r, payload, edge)) return;
    for (const model::Ref& ref : r.refs) edge(ref.target, ref_label(r.kind, ref.type));
  }

  LineagePage page_;
  bool vouched_ = false;
  // Ids are as the records state them (an invalid log may choose them): keyed hashing.
  std::unordered_map<Digest32, uint32_t, IdHash> node_of_;
};

}  // namespace

LineagePage lineage_page(std::vector<model::Record> records, receipt::Report report) {
  return Builder(std::move(records), std::move(report)).build();
}

std::string decision_text(const PageNode& node) {
  switch (node.decision) {
    case Decision::Accepted: return "accepted";
    case Decision::Rejected:
      return node.reason ? "rejected: " + std::string(json::name(*node.reason)) : std::string("rejected");
    case Decision::NoVerdict: return "no verdict";
    case Decision::UnreadableVerdict: return "verdict does not read";
    case Decision::IsVerdict: return "judges no subject before it";
  }
  return {};
}

std::string marks_text(const PageNode& node) {
  std::string out;
  const auto add = [&](bool on, std::string_view word) {
    if (!on) return;
    if (!out.empty()) out += ", ";
    out += word;
  };
  add(node.retracted, "retracted");
  add(node.tainted, "tainted");
  add(node.compromised, "compromised");
  add(node.unsound, "unsound");
  return out;
}

}  // namespace quillmar::cli::lineage
