// Replay against the conformance receipts: every receipt that reads is replayed under its own
// rules, restricted to the schemas of its declared version, and the reason, counters, retracted
// and tainted sets and standing section must be exactly those of its expected report. The loader
// here is the least a test needs (the receipt reader proper lives with the receipts).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/json/json_reader.h"
#include "core/model/schema.h"
#include "core/verify/replay.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;

struct LoadedReceipt {
  std::string spec_version;
  VerifierRules rules;
  std::vector<model::Record> records;
};

constexpr json::MemberSpec kReceiptMembers[] = {{"spec_version", json::Manner::Required},
                                                {"profiles", json::Manner::Omittable},
                                                {"rules", json::Manner::Required},
                                                {"records", json::Manner::Required}};
constexpr json::ObjectShape kReceiptShape{"struct Receipt", kReceiptMembers};

Result<LoadedReceipt> load_receipt(std::string_view text) {
  LoadedReceipt out;
  auto st = json::read_json(text, [&](json::Value& v) {
    return v.read_object(kReceiptShape, [&](size_t i, json::Value& m) -> Status {
      switch (i) {
        case 0: {
          auto s = m.get_string();
          if (!s) return std::unexpected(s.error());
          out.spec_version = *s;
          return {};
        }
        case 1: {
          auto any = m.get_any();
          if (!any) return std::unexpected(any.error());
          return {};
        }
        case 2: return read_rules(m, out.rules);
        default:
          return m.for_each_element([&](json::Value& e) { return model::read_record(e, out.records.emplace_back()); });
      }
    });
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// The schemas a receipt of each version may use; every other one leaves the rules.
void restrict_to_version(VerifierRules& rules, std::string_view version) {
  static const std::set<std::string_view> kNewIn04 = {"quillmar.requirement.v1", "quillmar.evaluation.v2",
                                                      "quillmar.evaluation.attested.v1"};
  std::set<Digest32> allowed;
  for (const model::SchemaInfo& s : model::known_schemas()) {
    if (version == "0.4" || !kNewIn04.contains(s.name)) allowed.insert(s.id);
  }
  std::erase_if(rules.kind_schema_map, [&](const auto& entry) { return !allowed.contains(entry.first); });
}

Result<JsonValue> parse_json(std::string_view text) {
  JsonValue out;
  auto st = json::read_json(text, [&](json::Value& v) -> Status {
    auto any = v.get_any();
    if (!any) return std::unexpected(any.error());
    out = std::move(*any);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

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

fs::path corpus_dir() { return testing::data_path("conformance/receipts"); }

std::vector<std::string> receipt_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(corpus_dir())) {
    const std::string file = entry.path().filename().string();
    const std::string suffix = ".receipt.json";
    if (file.size() > suffix.size() && file.ends_with(suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplayCorpus, EveryReadableReceiptReplaysToItsExpectedReport) {
  const std::vector<std::string> names = receipt_names();
  ASSERT_GT(names.size(), 100u) << "the corpus is missing from " << corpus_dir();
  size_t replayed = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto expected = parse_json(testing::read_file(corpus_dir() / (name + ".expected.json")));
    ASSERT_TRUE(expected) << expected.error().message;
    const JsonValue& e = *expected;
    // Reports that stopped before replay are the receipt reader's to reproduce.
    if (!e.find("problem")->is_null()) continue;
    auto receipt = load_receipt(testing::read_file(corpus_dir() / (name + ".receipt.json")));
    ASSERT_TRUE(receipt) << receipt.error().message;
    restrict_to_version(receipt->rules, receipt->spec_version);

    const ReplayOutcome out = replay(receipt->records, receipt->rules);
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
