// Ratios of medians: each benchmark is run as many interleaved repetitions, and each comparison is
// judged on its subject's median CPU time over its baseline's.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quillmar::bench {

struct Comparison {
  std::string subject, baseline;
  double target;  // the ratio subject / baseline must not exceed; 0: shown, not judged
  std::string what;
};

// Prints Google Benchmark's table and keeps each benchmark's median CPU time per iteration.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: the figures are often piped into a file.
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        real_medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  const std::map<std::string, double>& medians() const { return medians_; }
  const std::map<std::string, double>& real_medians() const { return real_medians_; }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> real_medians_;
};

// Runs the registered benchmarks and prints the comparisons. Repetitions are interleaved so that
// load from elsewhere on the machine falls on subject and baseline alike instead of on whichever ran
// during it. Flags given on the command line come after ours and win.
// With `per_second`, each line also shows subject and baseline as operations per second. With
// `wall_clock`, medians of elapsed time are compared instead of CPU time: for work that waits on
// the disk, the waiting is the cost.
inline int run_and_compare(int argc, char** argv, const std::vector<Comparison>& comparisons, int repetitions,
                           bool per_second = false, bool wall_clock = false) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string min_time = "--benchmark_min_time=0.05";  // per repetition
  args.insert(args.begin() + 1, {interleave.data(), reps.data(), aggregates.data(), min_time.data()});
  int args_count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&args_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) return 1;

  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-34s %-12s %8s %8s", wall_clock ? "ratio of medians (wall)" : "ratio of medians (cpu)", "", "ratio",
              "target");
  if (per_second) std::printf("   %12s %12s", "subject/s", "baseline/s");
  std::printf("\n");
  for (const Comparison& c : comparisons) {
    const auto& medians = wall_clock ? reporter.real_medians() : reporter.medians();
    auto s = medians.find(c.subject);
    auto b = medians.find(c.baseline);
    if (s == medians.end() || b == medians.end()) continue;  // filtered out
    const double ratio = s->second / b->second;
    const std::string variant = c.subject.find('/') == std::string::npos ? "" : c.subject.substr(c.subject.find('/') + 1);
    if (c.target > 0) {
      std::printf("%-34s %-12s %8.2f %7.2fx  %-6s", c.what.c_str(), variant.c_str(), ratio, c.target,
                  ratio <= c.target ? "met" : "MISSED");
    } else {
      std::printf("%-34s %-12s %8.2f %8s  %-6s", c.what.c_str(), variant.c_str(), ratio, "-", "");
    }
    // Adjusted CPU times are in the benchmarks' display unit, nanoseconds.
    if (per_second) std::printf(" %12.0f %12.0f", 1e9 / s->second, 1e9 / b->second);
    std::printf("\n");
  }
  return 0;
}

}  // namespace quillmar::bench
