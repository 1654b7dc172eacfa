// quillmar log verify DIR --rules FILE        the report a receipt of the log would give
// quillmar log export DIR --rules FILE [-o OUT]  that receipt
//
// Both look at the log read-only: no lock is taken and nothing is created or repaired, so they can
// look at a log a writer is using. A torn last frame and a last subject without its Verdict (a
// commit in flight) are left out, as the writer's next open would cut or complete them. The
// directory does not hold its rules, so they are given.
//
// Exit status: 0 clean, 1 tainted, 2 invalid, 3 no report could be made (usage, a directory or
// rules file that cannot be read, rules that do not parse, output that cannot be written).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/read_input.h"
#include "core/json/enum_names.h"
#include "core/log/log_snapshot.h"
#include "core/receipt/receipt.h"
#include "core/receipt/validate.h"
#include "core/verify/rules.h"

namespace quillmar::cli {
namespace {

constexpr int kClean = 0, kTainted = 1, kInvalid = 2, kNoReport = 3;

constexpr std::string_view kLogUsage =
    "usage: quillmar log verify DIR --rules FILE          report on a log directory, read-only\n"
    "       quillmar log export DIR --rules FILE [-o OUT]   its receipt, to OUT or standard output\n";

int usage() {
  std::fputs(kLogUsage.data(), stderr);
  return kNoReport;
}

struct Arguments {
  std::string_view action;
  const char* dir = nullptr;
  const char* rules = nullptr;
  const char* out = nullptr;
};

bool parse(int argc, char** argv, Arguments& a) {
  if (argc < 3) return false;
  a.action = argv[2];
  if (a.action != "verify" && a.action != "export") return false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rules" && i + 1 < argc && a.rules == nullptr) {
      a.rules = argv[++i];
    } else if (arg == "-o" && a.action == "export" && i + 1 < argc && a.out == nullptr) {
      a.out = argv[++i];
    } else if (!arg.starts_with("-") && a.dir == nullptr) {
      a.dir = argv[i];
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

}  // namespace

int log_command(int argc, char** argv) {
  Arguments a;
  if (!parse(argc, argv, a)) return usage();
  const std::string who = "quillmar log " + std::string(a.action);

  Input rules_text;
  std::string error;
  if (!rules_text.read(a.rules, error)) {
    std::fprintf(stderr, "%s: %s\n", who.c_str(), error.c_str());
    return kNoReport;
  }
  auto rules = verify::parse_rules(rules_text.text());
  if (!rules) {
    std::fprintf(stderr, "%s: %s\n", who.c_str(), verify::invalid_rules_message(rules.error().message).c_str());
    return kNoReport;
  }

  auto snapshot = log::read_log_snapshot(log::posix_file_system(), a.dir);
  if (!snapshot) {
    std::fprintf(stderr, "%s: %s: %s\n", who.c_str(), a.dir, snapshot.error().message().c_str());
    return kNoReport;
  }
  if (snapshot->subject_in_flight) {
    std::fprintf(stderr, "%s: note: the last subject has no Verdict yet (a commit in flight); left out\n", who.c_str());
  } else if (snapshot->torn_tail) {
    std::fprintf(stderr, "%s: note: the record file ends in part of a frame; left out\n", who.c_str());
  }

  auto bytes = receipt::serialize_receipt(receipt::export_receipt(snapshot->records, *rules));
  if (!bytes) {
    // A stored record without canonical bytes: no receipt can hold this log.
    std::fprintf(stderr, "%s: %s\n", who.c_str(), bytes.error().message.c_str());
    return kInvalid;
  }
  const receipt::Report report = receipt::validate_receipt(*bytes, receipt::ReceiptLimits{}, {});

  if (a.action == "verify") {
    if (!write_all_to(stdout, receipt::render_text(report))) {
      std::fprintf(stderr, "%s: cannot write output: %s\n", who.c_str(), std::strerror(errno));
      return kNoReport;
    }
    return exit_status(report.status);
  }

  if (a.out == nullptr || std::string_view(a.out) == "-") {
    if (!write_all_to(stdout, *bytes)) {
      std::fprintf(stderr, "%s: cannot write output: %s\n", who.c_str(), std::strerror(errno));
      return kNoReport;
    }
  } else {
    std::FILE* f = std::fopen(a.out, "wb");
    const bool written = f != nullptr && write_all_to(f, *bytes);
    const int err = errno;
    if (f != nullptr && std::fclose(f) != 0 && written) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", who.c_str(), a.out, std::strerror(errno));
      return kNoReport;
    }
    if (!written) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", who.c_str(), a.out, std::strerror(err));
      return kNoReport;
    }
  }
  if (report.status == receipt::ReportStatus::Invalid) {
    std::fprintf(stderr, "%s: the receipt does not validate: %s\n", who.c_str(),
                 report.problem ? report.problem->c_str()
                                : (std::string("replay failed: ") +
                                   std::string(report.reason ? json::name(*report.reason) : "no reason")).c_str());
  }
  return exit_status(report.status);
}

}  // namespace quillmar::cli
