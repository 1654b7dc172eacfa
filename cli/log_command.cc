// quillmar log verify DIR --rules FILE        the report a receipt of the log would give
// quillmar log export DIR --rules FILE [-o OUT]  that receipt
//
// Both look at the log read-only: no lock is taken and nothing is created or repaired, so they can
// look at a log a writer is using. A torn last frame and a last subject without its Verdict (a
// commit in flight) are left out, as the writer's next open would cut or complete them. The
// directory does not hold its rules, so they are given.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "core/base/excerpt.h"
#include "core/json/enum_names.h"
#include "core/log/log_snapshot.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"
#include "core/verify/rules.h"

namespace quillmar::cli {
namespace {

struct Arguments {
  std::string_view action;
  const char* dir = nullptr;
  const char* rules = nullptr;
  const char* out = nullptr;
};

bool parse(std::span<char* const> args, Arguments& a) {
  if (args.empty()) return false;
  a.action = args[0];
  if (a.action != "verify" && a.action != "export") return false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--rules" && i + 1 < args.size() && a.rules == nullptr) {
      a.rules = args[++i];
    } else if (arg == "-o" && a.action == "export" && i + 1 < args.size() && a.out == nullptr) {
      a.out = args[++i];
    } else if (!arg.starts_with("-") && a.dir == nullptr) {
      a.dir = args[i];
    } else {
      return false;
    }
  }
  return a.dir != nullptr && a.rules != nullptr;
}

int exit_status(receipt::ReportStatus status) {
  switch (status) {
    case receipt::ReportStatus::Clean:
      return kClean;
    case receipt::ReportStatus::Tainted:
      return kTainted;
    case receipt::ReportStatus::Invalid:
      return kInvalid;
  }
  return kInvalid;
}

bool write_all_to(std::FILE* f, std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
}

// Writes the receipt to OUT, or to standard output when there is none or it is "-".
int write_receipt(const char* out, std::string_view bytes) {
  if (out == nullptr || std::string_view(out) == "-") {
    if (auto st = write_output(bytes); !st) return output_failure(kNoReport, st.error());
    return kSuccess;
  }
  std::FILE* f = std::fopen(out, "wb");
  bool written = f != nullptr && write_all_to(f, bytes);
  int err = errno;
  if (f != nullptr && std::fclose(f) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) return fail_with(kNoReport, "cannot write " + path_excerpt(out) + ": " + std::strerror(err));
  return kSuccess;
}

int log_command(std::span<char* const> args) {
  if (asks_for_help(args)) return print_text(kLogCommand.usage);
  Arguments a;
  if (!parse(args, a)) {
    report("log takes verify DIR --rules FILE, or export DIR --rules FILE [-o OUT]");
    std::fputs(kLogCommand.usage.data(), stderr);
    return kNoReport;
  }

  auto rules_text = Input::read(a.rules, kMaxDocumentBytes, "rules");
  if (!rules_text) return fail_with(kNoReport, rules_text.error().message);
  auto rules = verify::parse_rules(rules_text->padded());
  if (!rules) return fail_with(kNoReport, verify::invalid_rules_message(rules.error().message));

  // The stages of a large log take seconds each: a terminal shows which one is under way.
  Progress progress("log " + std::string(a.action));
  progress.draw("reading " + path_excerpt(a.dir));
  auto snapshot = log::read_log_snapshot(log::posix_file_system(), a.dir);
  progress.clear();
  if (!snapshot) {
    // A record file that contradicts itself is a log that is not valid, not one that could not be
    // looked at: never mistaken for a clean log, nor for a usage problem.
    const int status = log::is_corruption(snapshot.error()) ? kInvalid : kNoReport;
    return fail_with(status, path_excerpt(a.dir) + ": " + snapshot.error().message);
  }
  if (snapshot->subject_in_flight) {
    report("note: the last subject has no Verdict yet (a commit in flight); left out");
  } else if (snapshot->torn_tail) {
    report("note: the record file ends in part of a frame; left out");
  }

  const std::string records = std::to_string(snapshot->records.size()) + " records";
  progress.draw("exporting " + records);
  auto bytes = receipt::serialize_receipt(receipt::export_receipt(snapshot->records, *rules));
  progress.clear();
  // A stored record without canonical bytes: no receipt can hold this log.
  if (!bytes) return fail_with(kInvalid, bytes.error().message);
  progress.draw("validating " + records + " (" + byte_count(bytes->size()) + ")");
  const receipt::Report report_ = validation::validate_receipt(*bytes, receipt::ReceiptLimits{}, {});
  progress.clear();

  if (a.action == "verify") {
    if (auto st = write_output(receipt::render_text(report_)); !st) return fail_with(kNoReport, st.error().message);
    return exit_status(report_.status);
  }
  if (const int st = write_receipt(a.out, *bytes); st != kSuccess) return st;
  // Its reader took what it wanted and went (`| head`): nothing more is said to anyone.
  if (standard_output_closed()) return kSuccess;
  if (report_.status == receipt::ReportStatus::Invalid) {
    report("the receipt does not validate: " +
           (report_.problem ? *report_.problem
                            : std::string("replay failed: ") +
                                  std::string(report_.reason ? json::name(*report_.reason) : "no reason")));
  }
  return exit_status(report_.status);
}

}  // namespace

const Command kLogCommand = {
    .name = "log",
    .synopsis = "verify|export DIR --rules FILE",
    .summary = "report on a log directory, or export its receipt",
    .usage = "usage: quillmar log verify DIR --rules FILE\n"
             "       quillmar log export DIR --rules FILE [-o OUT]\n"
             "\n"
             "Looks at the log directory DIR read-only, without its lock, so a writer may be using it.\n"
             "The directory does not hold its rules: FILE gives them. `verify` writes the report a\n"
             "receipt of the log would give; `export` writes that receipt to OUT (standard output when\n"
             "OUT is absent or '-'). A torn last frame and a last subject without its Verdict are left\n"
             "out, as the writer's next open would cut or complete them. On a terminal, standard\n"
             "error shows which stage (reading, exporting, validating) is under way.\n"
             "\n"
             "Exit status: 0 clean, 1 tainted, 2 invalid (so is a record file with damaged frames: the\n"
             "message names the byte offset), 3 no report could be made (a usage error, a\n"
             "directory or rules file that cannot be read, rules that do not parse, an output error).\n",
    .run = log_command,
};

}  // namespace quillmar::cli
