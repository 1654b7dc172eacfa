// The commands of the quillmar tool and the exit-status contract every one of them keeps.
#pragma once

#include <span>
#include <string_view>

namespace quillmar::cli {

// Exit statuses, the same for every command.
enum Exit : int {
  kSuccess = 0,
  kRefused = 1,  // the input was read and refused: not canonicalisable, not a manifest, not valid rules
  kFailed = 2,   // a usage error, input that cannot be read or is not well-formed JSON, an I/O error
};

// Exit statuses of the commands that report on a log or a receipt: the report's status, or that no
// report could be made.
enum ReportExit : int {
  kClean = 0,
  kTainted = 1,
  kInvalid = 2,
  kNoReport = 3,  // a usage error, input that cannot be read, an output error
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the arguments, as the tool's usage lists them: "[FILE]"
  std::string_view summary;   // one line, for the tool's usage
  std::string_view usage;     // the command's own usage text: `quillmar NAME --help`
  // Runs the command on its arguments (those after its name); returns the exit status.
  int (*run)(std::span<char* const> args);
};

// Each defined in the command's own file.
extern const Command kCanonCommand;
extern const Command kCheckpointCommand;
extern const Command kExplainCommand;
extern const Command kGraphCommand;
extern const Command kKeyCommand;
extern const Command kLogCommand;
extern const Command kManifestCommand;
extern const Command kProveCommand;
extern const Command kQueryCommand;
extern const Command kRulesCommand;
extern const Command kShowCommand;
extern const Command kValidateCommand;
extern const Command kVerifyCommand;
extern const Command kWitnessCommand;

}  // namespace quillmar::cli
