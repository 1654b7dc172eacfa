// Peak memory of validating a receipt at the size limit (64 MiB), against the size of the receipt:
// the target is at most 4 times its size plus a fixed overhead. The receipt is generated here, a
// log of deliveries (Request, Requirement, Candidate, extended Evaluation, Selection, each with its
// Verdict) that validates Clean, so replay, the rebuilt state and all three profiles have work.
// Peak resident memory is read from the kernel (VmHWM), reset before each validation; the fixed
// overhead is the peak of validating an empty receipt. Also prints the time validation takes with
// the three profiles against without them, in the same run.
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/log_maker.h"
#include "core/json/json_reader.h"
#include "core/profiles/profile_table.h"
#include "core/validation/validate.h"

namespace {

using namespace quillmar;
using quillmar::bench::die;

constexpr uint64_t kLimit = receipt::ReceiptLimits{}.max_bytes;

// A field of /proc/self/status, in KiB.
uint64_t status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  die("no " + field + " in /proc/self/status");
}

// Lets the peak start again from what is resident now.
void reset_peak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0 || write(fd, "5", 1) != 1) die("cannot reset the peak resident size");
  close(fd);
}

struct Measure {
  double peak_mib;  // above what was resident before
  double seconds;
  bool clean;
  uint64_t records;
  bool profiles_hold;  // all but the signed profile, which the unsigned log cannot meet
};

// Validates in a child process, so that what one validation leaves in the allocator's free lists
// cannot lower the peak the next one shows.
template <class Work>
Measure measure(Work&& work) {
  malloc_trim(0);
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    const uint64_t before = status_kib("VmRSS");
    reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    Measure m = work();
    const auto t1 = std::chrono::steady_clock::now();
    m.peak_mib = (status_kib("VmHWM") - before) / 1024.0;
    m.seconds = std::chrono::duration<double>(t1 - t0).count();
    if (write(fds[1], &m, sizeof m) != sizeof m) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Measure m{};
  if (read(fds[0], &m, sizeof m) != sizeof m) die("the validating child failed");
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return m;
}

// The receipt's bytes with the reader's padding after them, as the command-line tool reads a file.
class PaddedBytes {
 public:
  explicit PaddedBytes(const std::string& bytes)
      : size_(bytes.size()), data_(new char[bytes.size() + json::kReadPadding]) {
    std::memcpy(data_.get(), bytes.data(), size_);
    std::memset(data_.get() + size_, 0, json::kReadPadding);
  }
  json::PaddedText text() const { return {std::string_view(data_.get(), size_)}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// How the receipt reaches the reader.
enum class Path {
  Copied,  // plain bytes the reader copies into a padded buffer of its own: `quillmar.validate`
  Padded,  // the caller's padded buffer, there before validation starts, read in place: the tool
};

Measure validate(const std::string& bytes, const std::vector<std::string>& requested, Path path) {
  std::optional<PaddedBytes> padded;
  if (path == Path::Padded) padded.emplace(bytes);
  return measure([&] {
    const receipt::Report report = path == Path::Copied ? validation::validate_receipt(bytes, {}, requested)
                                                        : validation::validate_receipt(padded->text(), {}, requested);
    bool conformant = true;
    for (const auto& p : report.profiles) {
      conformant = conformant && (p.status == receipt::ProfileStatus::Conformant || p.id == profiles::kSignedProfileId);
    }
    return Measure{0, 0, report.status == receipt::ReportStatus::Clean, report.record_count, conformant};
  });
}

// Reading alone, for where the peak comes from.
Measure read_only(const std::string& bytes) {
  const PaddedBytes padded(bytes);
  return measure([&] {
    auto parsed = receipt::read_receipt(padded.text());
    return Measure{0, 0, parsed.has_value(), parsed ? parsed->records.size() : 0, true};
  });
}

}  // namespace

int main() {
  const std::vector<std::string> all = {std::string(profiles::kCoreProfileId), std::string(profiles::kSignedProfileId),
                                        std::string(profiles::kDeliveryProfileId)};
  // The fixed overhead: what validating next to nothing costs (code, tables, first allocations).
  std::string empty;
  {
    bench::LogMaker m;
    m.delivery(0);
    empty = m.take_receipt();
  }
  const Measure fixed = validate(empty, all, Path::Padded);

  bench::LogMaker maker;
  uint64_t n = 0;
  uint64_t block = 0;  // bytes one more delivery adds, as the last one did
  while (true) {
    const uint64_t at = maker.receipt_size();
    if (at + block + 4096 > kLimit) break;
    maker.delivery(++n);
    block = maker.receipt_size() - at;
  }
  const size_t records = maker.size();
  const std::string bytes = maker.take_receipt();
  if (bytes.size() > kLimit) die("the generated receipt is over the limit");

  std::printf("receipt: %zu records, %zu bytes (%.2f MiB); fixed overhead (validating a 10-record receipt): %.1f MiB\n",
              records, bytes.size(), bytes.size() / 1048576.0, fixed.peak_mib);
  const double size_mib = bytes.size() / 1048576.0;
  auto check = [&](const Measure& m) {
    if (!m.clean || m.records != records) die("the generated receipt does not validate Clean");
    if (!m.profiles_hold) die("the core or delivery profile does not hold for the generated receipt");
  };
  double best_with = 1e9, best_without = 1e9;
  for (int round = 0; round < 3; ++round) {
    for (const bool with_profiles : {false, true}) {
      const Measure m = validate(bytes, with_profiles ? all : std::vector<std::string>{}, Path::Padded);
      check(m);
      (with_profiles ? best_with : best_without) = std::min(with_profiles ? best_with : best_without, m.seconds);
      if (round == 0) {
        std::printf("validate %s, the caller's padded bytes: peak +%.1f MiB over what was resident before (the "
                    "receipt's bytes among it); (peak - fixed) / size = %.2f (target <= 4)\n",
                    with_profiles ? "with the three profiles" : "without profiles   ", m.peak_mib,
                    (m.peak_mib - fixed.peak_mib) / size_mib);
      }
    }
  }
  {
    const Measure m = validate(bytes, all, Path::Copied);
    check(m);
    std::printf("validate with the three profiles, plain bytes the reader copies (as the Python module does when "
                "the padding would cross a page): peak +%.1f MiB; (peak - fixed) / size = %.2f (target <= 4)\n",
                m.peak_mib, (m.peak_mib - fixed.peak_mib) / size_mib);
  }
  const Measure read = read_only(bytes);
  std::printf("read_receipt alone, the caller's padded bytes: peak +%.1f MiB, (peak - fixed) / size = %.2f\n",
              read.peak_mib, (read.peak_mib - fixed.peak_mib) / size_mib);
  std::printf("time, best of 3: %.3f s with the three profiles, %.3f s without; ratio %.3f (target <= 1.2)\n",
              best_with, best_without, best_with / best_without);
  return 0;
}
