// The baseline of bench/writer_bench.py: the loop a Python program runs through Writer.candidate,
// written against the core directly. Each iteration builds a root Candidate draft with the same
// builder the module uses and commits it with LogWriter::commit; the program prints the elapsed
// and CPU seconds of the loop alone (opening the log is not timed).
//
//   writer_commit_loop [DIR [COUNT]]     (defaults: a new directory under /dev/shm or /tmp, 10000)
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log/log_writer.h"
#include "core/verify/default_rules.h"
#include "core/builders/builders.h"

namespace {

using namespace quillmar;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "writer_commit_loop: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

// Opens the log at `dir`, then times `count` candidate commits.
void run(const std::filesystem::path& dir, long count) {
  // The starter rules a Python program gets from default_rules({"agent": "provider"}).
  verify::DefaultRulesArgs rules_args;
  rules_args.authors.emplace("agent", "provider");
  auto rules = verify::default_rules(rules_args);
  if (!rules) die(rules.error().message);
  auto log = log::LogWriter::open(dir, *rules);
  if (!log) die(log.error().message);
  auto state = log->initial_state(*rules);
  if (!state) die("the log does not verify");

  builders::CandidateArgs args;
  args.author = "agent";
  args.git_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  for (long k = 0; k < count; ++k) {
    const builders::LogView view{*rules, *log, state->get()};
    auto draft = builders::build_candidate(view, args);
    if (!draft) die(draft.error().message);
    auto outcome = log->commit(*draft, *rules, *state);
    if (!outcome) die(outcome.error().message);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = cpu_seconds() - cpu_start;
  std::printf("%ld commits: %.6f s elapsed, %.6f s CPU, %.0f commits/s\n", count, wall, cpu,
              static_cast<double>(count) / wall);
}

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
  if (argc > 1) {
    run(argv[1], count);
    return 0;
  }
  const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = root / ("writer_commit_loop." + std::to_string(::getpid()));
  run(dir, count);
  fs::remove_all(dir);
  return 0;
}
