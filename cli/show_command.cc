// quillmar show FILE: a receipt's records, one line each, for a person to read without writing code.
// Reading only: nothing is verified, so a line shows what the record says, not that it holds.
#include <algorithm>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "core/base/excerpt.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/json/enum_names.h"
#include "core/model/enums.h"
#include "core/model/payload.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"

namespace quillmar::cli {
namespace {

// Characters, not bytes: what a terminal lines up.
size_t width(std::string_view text) {
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) ++chars;
  return chars;
}

void pad(std::string& out, std::string_view text, size_t to) {
  out.append(text);
  out.append(to > width(text) ? to - width(text) : 0, ' ');
}

// The decision a Verdict record states: "accept", "reject Reason", or why there is none to show.
std::string decision(const model::Record& verdict) {
  const auto& d = verdict.data;
  auto data = model::read_payload_as<model::VerdictData>(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  if (!data) return "unreadable verdict";
  if (data->result == model::VerdictResult::Accept) return "accept";
  return data->reason ? "reject " + std::string(json::name(*data->reason)) : std::string("reject");
}

// A subject shows the decision of the Verdict that follows it; a Verdict shows its own.
std::string outcome(std::span<const model::Record> records, size_t i) {
  if (records[i].kind == model::RecordKind::Verdict) return decision(records[i]);
  if (i + 1 < records.size() && records[i + 1].kind == model::RecordKind::Verdict) return decision(records[i + 1]);
  return "no verdict";
}

// What the line says of a signature. A signature counts as checked only on a record its Verdict
// accepts, as the receipt records it: the verifier checks every signature of a record that gets
// that far, but stops at a rejected record's first failing check, which may come before.
std::string_view signature_text(const model::Record& r, std::string_view outcome) {
  if (!r.author.signature) return "unsigned";
  if (r.kind != model::RecordKind::Verdict && outcome == "accept") return "signed";
  return "signature not verified";
}

std::string author(const model::Record& r) {
  return excerpt(r.author.id) + " (" + std::string(model::name(r.author.type)) + ")";
}

int show_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kShowCommand.usage);
  if (args.size() != 1 || (std::string_view(args[0]).starts_with("-") && std::string_view(args[0]) != "-")) {
    return usage_error("show takes one FILE", kShowCommand.usage);
  }
  auto input = Input::read(args[0], receipt::ReceiptLimits{}.max_bytes, "a receipt");
  if (!input) return fail_with(kFailed, input.error().message);
  auto parsed = receipt::read_receipt(input->padded());
  if (!parsed) return fail_with(kRefused, receipt::not_parseable_message(parsed.error().message));
  const std::span<const model::Record> records = parsed->records;

  std::vector<std::string> authors, outcomes;
  size_t time_width = 1, author_width = 0, outcome_width = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    authors.push_back(author(records[i]));
    outcomes.push_back(outcome(records, i));
    time_width = std::max(time_width, std::to_string(records[i].time).size());
    author_width = std::max(author_width, width(authors.back()));
    outcome_width = std::max(outcome_width, outcomes.back().size());
  }
  constexpr size_t kSignatureWidth = 22;  // "signature not verified"
  constexpr size_t kKindWidth = 11;      // "Requirement", the longest kind name
  constexpr size_t kEvidenceWidth = 13;  // "Deterministic"
  OutputBuffer out;
  for (size_t i = 0; i < records.size(); ++i) {
    const model::Record& r = records[i];
    std::string line;
    const std::string time = std::to_string(r.time);
    line.append(time_width - time.size(), ' ').append(time).append("  ");
    pad(line, model::name(r.kind), kKindWidth);
    line.append("  ");
    pad(line, authors[i], author_width);
    line.append("  ");
    pad(line, model::name(r.evidence), kEvidenceWidth);
    line.append("  ");
    pad(line, outcomes[i], outcome_width);
    line.append("  ");
    pad(line, signature_text(r, outcomes[i]), kSignatureWidth);
    line.append("  ").append(crypto::to_lower_hex(r.id).substr(0, 12)).append("\n");
    if (auto st = out.append(line); !st) return fail_with(kFailed, st.error().message);
  }
  if (auto st = out.flush(); !st) return fail_with(kFailed, st.error().message);
  return kSuccess;
}

}  // namespace

const Command kShowCommand = {
    .name = "show",
    .synopsis = "FILE",
    .summary = "a receipt's records, one line each",
    .usage = "usage: quillmar show FILE\n"
             "\n"
             "Reads the receipt FILE ('-' reads standard input) and writes one line per record, in\n"
             "log order: logical time, kind, author (actor id and role), evidence class, the verdict\n"
             "(for a subject the decision of the Verdict after it, for a Verdict its own: accept, or\n"
             "reject and the reason code), the signature (unsigned; signed, on a record the verdict\n"
             "accepts; or signature not verified: a rejected record's signature may never have been\n"
             "checked) and the first 12 hex digits of the record id. Nothing is verified here: use\n"
             "`quillmar validate` for the decision on the receipt.\n"
             "\n"
             "Exit status: 0 shown; 1 FILE is not a parseable receipt; 2 a usage error, a FILE that\n"
             "cannot be read, an output error.\n",
    .run = show_command,
};

}  // namespace quillmar::cli
