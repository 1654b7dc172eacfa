// quillmar validate FILE... [--require-profile ID]... [--json]
//
// Validates each receipt offline, as the module's `validate` does, and writes each report: its text
// rendering, or with --json one JSON object a line. The exit status is the worst report's.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "core/base/excerpt.h"
#include "core/receipt/report_json.h"
#include "core/receipt/validate.h"

namespace quillmar::cli {
namespace {

struct Arguments {
  std::vector<const char*> files;
  std::vector<std::string> requested;
  bool json = false;
};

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
    } else if (arg.starts_with("-") && arg != "-") {
      return usage("unknown option `" + excerpt(arg) + "`");
    } else {
      a.files.push_back(args[i]);
    }
  }
  if (a.files.empty()) return usage("validate takes at least one FILE");

  int worst = kClean;
  bool first = true;
  for (const char* path : a.files) {
    // Input past the size limit is not read further: its report needs no more than its length.
    const receipt::ReceiptLimits limits;
    auto input = Input::read_up_to(path, limits.max_bytes);
    if (!input) {
      report(input.error().message);
      worst = kNoReport;
      continue;
    }
    const receipt::Report r = input->over_limit() ? receipt::oversized_receipt_report(input->known_length(), limits)
                                                  : receipt::validate_receipt(input->padded(), limits, a.requested);
    std::string out;
    if (a.json) {
      out = receipt::report_json(r, a.requested) + "\n";
    } else {
      if (a.files.size() > 1) {
        if (!first) out.push_back('\n');
        out += file_line(path);
      }
      out += receipt::render_text(r);
    }
    first = false;
    if (auto st = write_output(out); !st) return fail_with(kNoReport, st.error().message);
    worst = std::max(worst, exit_status(r.status));
  }
  return worst;
}

}  // namespace

const Command kValidateCommand = {
    .name = "validate",
    .synopsis = "FILE... [OPTIONS]",
    .summary = "validate receipts offline, a report each",
    .usage = "usage: quillmar validate FILE... [--require-profile ID]... [--json]\n"
             "\n"
             "Validates each receipt FILE ('-' reads standard input) offline: limits, version and\n"
             "claims, the record chain, every verdict re-derived, taint and standing, then the\n"
             "profiles the receipt declares and those named with --require-profile, in that order.\n"
             "Writes each report as text (after a `file:` line when there are several FILEs), or\n"
             "with --json as one JSON object a line, in the order of the FILEs.\n"
             "\n"
             "Exit status: the worst of the reports: 0 every receipt clean, 1 tainted, 2 invalid;\n"
             "3 when a FILE cannot be read (the other FILEs are still reported), a usage error or an\n"
             "output error.\n",
    .run = validate_command,
};

}  // namespace quillmar::cli
