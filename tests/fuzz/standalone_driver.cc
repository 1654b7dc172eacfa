// A stand-in for libFuzzer where the compiler has none (GCC): replays the given inputs, then feeds
// random mutations of them to the target until the time is up. No coverage guidance, so it finds
// less, but it runs the same target under the same sanitizers. Takes libFuzzer's spelling of the
// options it shares: -max_total_time=S, -runs=N, -seed=N, then files or directories of inputs.
// An input that crashes is written to crash-<n> in the working directory before the report.
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::string current;  // the input being run, kept for the death callback

void save_current() {
  const std::string name = "crash-" + std::to_string(std::hash<std::string>{}(current));
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(current.data(), 1, current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "crashing input written to %s\n", name.c_str());
  }
}

void run(const std::string& input) {
  current = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(current.data()), current.size());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tokens that reach the edges of the reader and the verifier.
constexpr std::string_view kTokens[] = {
    "0", "-0", "-1", "1e400", "1.0", "18446744073709551615", "18446744073709551616", "9007199254740993",
    "4294967296", "null", "true", "[]", "{}", "\"\"", "\"\\u0000\"", "\"\\ud800\"", "[[[[[[[[", "]]]]",
    "\"Accept\"", "\"Reject\"", "\"Use\"", "\"Cause\"", "\"Replace\"", "\"Require\"", "\"0.3\"", "\"0.4\"",
};

class Mutator {
 public:
  Mutator(uint64_t seed, const std::vector<std::string>& pool) : rng_(seed), pool_(pool) {}

  std::string next() {
    std::string s = pool_[pick(pool_.size())];
    const size_t rounds = 1 + pick(4);
    for (size_t i = 0; i < rounds; ++i) mutate(s);
    return s;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void mutate(std::string& s) {
    const size_t at = pick(s.size() + 1);
    switch (pick(8)) {
      case 0:  // one bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1: {  // one structural byte
        static constexpr std::string_view kBytes = "{}[]\",:0123456789-+.eEtfnul\\ \n\x80\xff";
        if (!s.empty()) s[pick(s.size())] = kBytes[pick(kBytes.size())];
        break;
      }
      case 2:  // delete a range
        s.erase(at, pick(64) + 1);
        break;
      case 3: {  // repeat a range
        const std::string piece = s.substr(at, pick(256) + 1);
        s.insert(pick(s.size() + 1), piece);
        break;
      }
      case 4: {  // the head of this input, the tail of another
        const std::string& other = pool_[pick(pool_.size())];
        s = s.substr(0, at) + other.substr(std::min(other.size(), pick(other.size() + 1)));
        break;
      }
      case 5: {  // a number or value that sits on an edge, in place of a run of digits
        const size_t from = s.find_first_of("0123456789", at);
        if (from == std::string::npos) break;
        const size_t to = s.find_first_not_of("0123456789", from);
        s.replace(from, (to == std::string::npos ? s.size() : to) - from, kTokens[pick(std::size(kTokens))]);
        break;
      }
      case 6:  // cut short
        s.resize(at);
        break;
      default:  // a token anywhere
        s.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<std::string>& pool_;
};

}  // namespace

int main(int argc, char** argv) {
  double max_seconds = 0;
  uint64_t max_runs = 0, seed = 1;
  std::vector<std::string> pool;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view flag) { return std::string(arg.substr(flag.size())); };
    if (arg.starts_with("-max_total_time=")) {
      max_seconds = std::stod(value("-max_total_time="));
    } else if (arg.starts_with("-runs=")) {
      max_runs = std::stoull(value("-runs="));
    } else if (arg.starts_with("-seed=")) {
      seed = std::stoull(value("-seed="));
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "ignoring %s\n", argv[i]);
    } else if (fs::is_directory(arg)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());  // the same seed replays the same way
      for (const fs::path& f : files) pool.push_back(read_file(f));
    } else {
      pool.push_back(read_file(arg));
    }
  }
  __sanitizer_set_death_callback(save_current);
  if (pool.empty()) pool.emplace_back();

  for (const std::string& input : pool) run(input);
  std::fprintf(stderr, "replayed %zu inputs\n", pool.size());

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  Mutator mutator(seed, pool);
  uint64_t runs = 0;
  while ((max_runs == 0 || runs < max_runs) && (max_seconds > 0 ? elapsed() < max_seconds : max_runs > 0)) {
    run(mutator.next());
    ++runs;
  }
  std::fprintf(stderr, "%llu mutated inputs in %.0f s (seed %llu), no failure\n", static_cast<unsigned long long>(runs),
               elapsed(), static_cast<unsigned long long>(seed));
  return 0;
}
