// quillmar validate FILE... [--require-profile ID]... [PINS] [--json]
//
// Validates each receipt offline, as the module's `validate` does, checks what the caller requires
// of it (the profiles it claims and those asked for, pinned hashes, a signed checkpoint), and writes
// each report: its text rendering, or with --json one JSON object a line. The exit status is the
// most severe file's.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/anchor_input.h"
#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "cli/trust_options.h"
#include "core/anchor/requirements.h"
#include "core/base/excerpt.h"
#include "core/crypto/digest.h"
#include "core/json/quoted.h"
#include "core/receipt/report_json.h"
#include "core/validation/validate.h"
#include "core/crypto/key_text.h"

namespace quillmar::cli {
namespace {

struct Arguments {
  std::vector<const char*> files;
  std::vector<std::string> requested;
  bool json = false;
  std::optional<Digest32> rules_hash;
  std::optional<Digest32> head;
  const char* checkpoint = nullptr;
  TrustOptions trust;
};

// A receipt that is clean or tainted but fails a requirement the caller set.
constexpr int kRequirementUnmet = 4;

// How bad each exit status is, for the status of several files: clean, tainted, a requirement not
// met, invalid, no report.
int severity(int status) {
  switch (status) {
    case kClean: return 0;
    case kTainted: return 1;
    case kRequirementUnmet: return 2;
    case kInvalid: return 3;
    default: return 4;
  }
}

// The report's JSON object with the file and the requirements added after its own members.
std::string json_line(std::string report, const char* path, const std::vector<std::string>& unmet) {
  report.pop_back();  // the closing brace
  report += ",\"file\":" + json::quoted(std::string_view(path) == "-" ? std::string("-") : path_excerpt(path));
  report += std::string(",\"requirements_met\":") + (unmet.empty() ? "true" : "false") + ",\"unmet\":[";
  for (size_t i = 0; i < unmet.size(); ++i) report += (i > 0 ? "," : "") + json::quoted(unmet[i]);
  return report + "]}\n";
}

int usage(std::string_view problem) {
  report(problem);
  std::fputs(kValidateCommand.usage.data(), stderr);
  return kNoReport;
}

int exit_status(receipt::ReportStatus status) {
  switch (status) {
    case receipt::ReportStatus::Clean: return kClean;
    case receipt::ReportStatus::Tainted: return kTainted;
    case receipt::ReportStatus::Invalid: return kInvalid;
  }
  return kInvalid;
}

// What a file's report block is headed with when several are validated: the rendering's own
// label layout, so the block reads as one more line of its report.
std::string file_line(const char* path) {
  std::string line = "file:";
  line.resize(17, ' ');
  return line + (std::string_view(path) == "-" ? std::string("-") : path_excerpt(path)) + "\n";
}

int validate_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kValidateCommand.usage);
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--require-profile") {
      if (i + 1 >= args.size()) return usage("--require-profile needs a profile ID");
      a.requested.emplace_back(args[++i]);
    } else if (arg == "--json") {
      a.json = true;
    } else if ((arg == "--rules-hash" || arg == "--head") && i + 1 < args.size()) {
      std::optional<Digest32>& pin = arg == "--rules-hash" ? a.rules_hash : a.head;
      if (pin) return usage(std::string(arg) + " is given twice");
      pin = crypto::parse_lower_hex32(args[++i]);
      if (!pin) return usage(std::string(arg) + " takes 64 lowercase hex digits, not `" + crypto::shown_value(args[i]) + "`");
    } else if (arg == "--checkpoint" && i + 1 < args.size() && a.checkpoint == nullptr) {
      a.checkpoint = args[++i];
    } else if (std::string problem; a.trust.take(args, i, problem)) {
      if (!problem.empty()) return usage(problem);
    } else if (arg.starts_with("-") && arg != "-") {
      return usage("unknown option `" + crypto::shown_value(arg) + "`");
    } else {
      a.files.push_back(args[i]);
    }
  }
  if (a.files.empty()) return usage("validate takes at least one FILE");
  anchor::Requirements required{a.rules_hash, a.head, std::nullopt, {}};
  if (a.checkpoint != nullptr) {
    if (const std::string problem = a.trust.usage_problem(); !problem.empty()) return usage(problem);
    if (auto st = a.trust.load(); !st) return fail_with(kNoReport, st.error().message);
    auto note = read_small_file(a.checkpoint);
    if (!note) return fail_with(kNoReport, note.error().message);
    required.checkpoint = std::move(*note);
    required.trusted = a.trust.trusted();
  } else if (a.trust.any_given()) {
    return usage("--log-key, --policy, --origin, --witness-key and --witnesses go with --checkpoint NOTE");
  }

  int worst = kClean;
  bool first = true;
  std::vector<Digest32> ids;
  // Over many files, which one is being read; cleared before anything else reaches the terminal.
  Progress progress("validate");
  const bool many = a.files.size() > 1;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const char* path = a.files[i];
    if (many && progress.due()) {
      std::string at = std::to_string(i + 1);
      at.append("/").append(std::to_string(a.files.size())).append(" ").append(path_excerpt(path));
      progress.draw(at);
    }
    // Input past the size limit is not read further: its report needs no more than its length.
    const receipt::ReceiptLimits limits;
    auto input = Input::read_up_to(path, limits.max_bytes);
    if (!input) {
      progress.clear();
      report(input.error().message);
      worst = kNoReport;
      continue;
    }
    if (input->over_limit()) ids.clear();
    const receipt::Report r = input->over_limit() ? validation::oversized_receipt_report(input->known_length(), limits)
                                                  : validation::validate_receipt(input->padded(), limits, a.requested, &ids);
    const std::vector<std::string> unmet = anchor::unmet_requirements(r, ids, required);
    std::string out;
    if (a.json) {
      out = json_line(receipt::report_json(r, a.requested), path, unmet);
    } else {
      if (a.files.size() > 1) {
        if (!first) out.push_back('\n');
        out += file_line(path);
      }
      out += receipt::render_text(r, unmet);
    }
    first = false;
    // Reports going to the same terminal push the line up; into a file they leave it be.
    if (stdout_is_terminal()) progress.clear();
    if (auto st = write_output(out); !st) return fail_with(kNoReport, st.error().message);
    int status = exit_status(r.status);
    if (status != kInvalid && !unmet.empty()) status = kRequirementUnmet;
    if (severity(status) > severity(worst)) worst = status;
  }
  return worst;
}

}  // namespace

const Command kValidateCommand = {
    .name = "validate",
    .synopsis = "FILE... [OPTIONS]",
    .summary = "validate receipts offline, a report each",
    .usage = "usage: quillmar validate FILE... [--require-profile ID]... [PINS] [--json]\n"
             "\n"
             "Validates each receipt FILE ('-' reads standard input) offline: limits, version and\n"
             "claims, the record chain, every verdict re-derived, taint and standing, then the\n"
             "profiles the receipt declares and those named with --require-profile, in that order.\n"
             "Writes each report as text (after a `file:` line when there are several FILEs), then\n"
             "the requirements it does not meet, whose count then opens the status line (`status:\n"
             "clean, 2 REQUIREMENTS NOT MET`); or with --json one JSON object a line, in the order of\n"
             "the FILEs, with members file, requirements_met and unmet added. Over several FILEs,\n"
             "standard error shows which one is being validated when it is a terminal.\n"
             "\n"
             "Requirements: every profile the receipt declares or --require-profile names must be\n"
             "conformant (a declared one that is not is a false claim), and the PINS must hold:\n"
             "  --rules-hash HEX      the report's rules hash\n"
             "  --head HEX            the report's head hash\n"
             "  --checkpoint NOTE --log-key KEY [--origin TEXT] [--witness-key KEY ... --witnesses K]\n"
             "                        the checkpoint NOTE verifies under the log's verifier key KEY\n"
             "                        (its text, or a file holding it), names the origin (default: the\n"
             "                        key's name), carries K cosignatures of the witness keys given, and\n"
             "                        the receipt's first SIZE records have its root: the receipt is\n"
             "                        that history, or extends it. A witness key may be of type 0x04\n"
             "                        (timestamped cosignatures) or a plain Ed25519 key.\n"
             "  --checkpoint NOTE --policy FILE [--origin TEXT]\n"
             "                        the same, with the logs, the witnesses and the quorum of the\n"
             "                        trust policy in FILE (log, witness, group and quorum lines): the\n"
             "                        note is signed by the policy's log named as its origin, and its\n"
             "                        cosignatures meet the quorum.\n"
             "\n"
             "Exit status: for one FILE 0 clean, 1 tainted, 4 clean or tainted but a requirement is not\n"
             "met, 2 invalid, 3 it cannot be read. Of several: the most severe, in the order 0, 1, 4,\n"
             "2, 3 (the other FILEs are still reported). 3 also for a usage or output error, or a\n"
             "note or key that cannot be read.\n",
    .run = validate_command,
};

}  // namespace quillmar::cli
