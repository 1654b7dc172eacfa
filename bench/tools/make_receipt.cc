// Writes a generated receipt for the benchmarks that drive the module and the command-line tool:
//   make_receipt RECORDS OUT [FIRST]
// Deliveries (ten records each, every subject judged and followed by its Verdict, as a writer
// writes them; see bench/log_maker.h) numbered from FIRST (default 1), until at least RECORDS
// records. Receipts made with different FIRST values differ in every record. The receipt validates
// Clean, and the core and delivery profiles hold for it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/fixtures.h"
#include "bench/log_maker.h"

int main(int argc, char** argv) {
  using quillmar::bench::die;
  if (argc != 3 && argc != 4) die("usage: make_receipt RECORDS OUT [FIRST]");
  const unsigned long long records = std::strtoull(argv[1], nullptr, 10);
  const unsigned long long first = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  quillmar::bench::LogMaker maker;
  for (unsigned long long n = first; maker.size() < records; ++n) maker.delivery(n);
  const std::string bytes = maker.take_receipt();
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    die(std::string("cannot write ") + argv[2]);
  }
  return 0;
}
