// Writes a generated receipt for the benchmarks that drive the module and the command-line tool:
//   make_receipt MIX RECORDS OUT [FIRST]
// MIX is `evolution` (rounds of a Request and three Candidates, each evaluated: about 1.3 KB a
// record) or `delivery` (a Request, a required Requirement, a Candidate with artifacts, an extended
// Evaluation and a Selection: about 1.6 KB a record); see bench/log_maker.h. Every subject is judged
// and followed by its Verdict, as a writer writes them, so the receipt validates Clean (and for
// deliveries the core and delivery profiles hold). Rounds are numbered from FIRST (default 1) until
// at least RECORDS records; receipts made with different FIRST values differ in every record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/fixtures.h"
#include "bench/log_maker.h"

int main(int argc, char** argv) {
  using quillmar::bench::die;
  if (argc != 4 && argc != 5) die("usage: make_receipt evolution|delivery RECORDS OUT [FIRST]");
  const std::string_view mix = argv[1];
  if (mix != "evolution" && mix != "delivery") die("the mix is evolution or delivery");
  const unsigned long long records = std::strtoull(argv[2], nullptr, 10);
  const unsigned long long first = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
  quillmar::bench::LogMaker maker;
  for (unsigned long long n = first; maker.size() < records; ++n) {
    if (mix == "delivery") {
      maker.delivery(n);
    } else {
      maker.evolution_round(n);
    }
  }
  const std::string bytes = maker.take_receipt();
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    die(std::string("cannot write ") + argv[3]);
  }
  return 0;
}
