// Replay against the conformance receipts: every receipt that validation admits is replayed
// under its own rules, restricted to the schemas of its declared version, and the reason,
// counters, retracted and tainted sets and standing section must be exactly those of its expected
// report. (The conformance test compares whole reports through validation; this one holds replay
// alone to the corpus, so that a disagreement points at the verifier.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/json_reader.h"
#include "core/validation/admission.h"
#include "core/verify/replay.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;

std::vector<std::string> hex_list(const IdSet& ids) {
  std::vector<std::string> out;
  for (const Digest32& id : ids) out.push_back(crypto::to_lower_hex(id));
  return out;
}

std::vector<std::string> string_list(const JsonValue& v) {
  std::vector<std::string> out;
  for (const JsonValue& e : v.as_array()) out.push_back(e.as_string());
  return out;
}

TEST(ReplayCorpus, EveryReadableReceiptReplaysToItsExpectedReport) {
  const std::vector<std::string> names = testing::corpus_names();
  ASSERT_GT(names.size(), 100u) << "the corpus is missing from " << testing::corpus_dir();
  size_t replayed = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto expected = json::parse_json(testing::read_file(testing::corpus_dir() / (name + ".expected.json")));
    ASSERT_TRUE(expected) << expected.error().message;
    const JsonValue& e = *expected;
    // Reports that stopped before replay are the receipt reader's to reproduce.
    if (!e.find("problem")->is_null()) continue;
    auto admitted = validation::admit_receipt(testing::read_file(testing::corpus_dir() / (name + ".receipt.json")),
                                           receipt::ReceiptLimits{});
    ASSERT_TRUE(admitted) << "a receipt the corpus replays was not admitted";

    const ReplayOutcome out = replay(admitted->receipt.records, admitted->replay_rules);
    ++replayed;
    const JsonValue& reason = *e.find("reason");
    EXPECT_EQ(out.failed, !reason.is_null());
    EXPECT_EQ(out.reason ? std::string(model::name(*out.reason)) : std::string("null"),
              reason.is_null() ? std::string("null") : reason.as_string());
    EXPECT_EQ(out.checked_records, e.find("checked_records")->as_uint());
    EXPECT_EQ(out.last_time, e.find("last_time")->is_null() ? 0 : e.find("last_time")->as_uint());
    EXPECT_EQ(hex_list(out.retracted), string_list(*e.find("retracted")));
    EXPECT_EQ(hex_list(out.tainted), string_list(*e.find("tainted")));
    const JsonValue& standing = *e.find("standing");
    EXPECT_EQ(hex_list(out.standing.compromised), string_list(*standing.find("compromised")));
    EXPECT_EQ(hex_list(out.standing.unsound), string_list(*standing.find("unsound")));
    std::vector<std::pair<std::string, std::vector<std::string>>> restorations, expected_restorations;
    for (const auto& [id, by] : out.standing.restorations) restorations.emplace_back(crypto::to_lower_hex(id), hex_list(by));
    for (const auto& [id, by] : standing.find("restorations")->as_object()) {
      expected_restorations.emplace_back(id, string_list(by));
    }
    std::sort(expected_restorations.begin(), expected_restorations.end());
    EXPECT_EQ(restorations, expected_restorations);
  }
  EXPECT_GT(replayed, 100u);
}

}  // namespace
}  // namespace quillmar::verify
