/*
 * Checks derive_evidence on FakeLog, a stand-alone EvidenceLookup that holds sealed records by id
 * and a list of ids not in good standing. The cases show that Use and Require refs can lower a
 * record's class, while Cause and Replace refs, and refs outside the log, leave it unchanged. A
 * Use of a record that is not in good standing gives Assumed, and an unknown schema gives Assumed.
 */
#include "core/verify/evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/model/schema.h"
#include "tests/cpp/test_support.h"

namespace quillmar::verify {
namespace {

using namespace model;
using testing::filled;

// A log for evidence derivation: records by id, and the ids not in good standing.
class FakeLog : public EvidenceLookup {
 public:
  // Time is the record's position plus one, so two records with the same schema and evidence still
  // seal to different ids.
  const Record& add(std::string_view schema, EvidenceClass evidence, bool good = true) {
    Record r;
    r.schema = schema_id(schema);
    r.evidence = evidence;
    r.time = records_.size() + 1;
    EXPECT_TRUE(seal(r));
    if (!good) bad_.push_back(r.id);
    return records_.emplace(r.id, r).first->second;
  }
  const Record* find(const Digest32& id) const override {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
  }
  bool in_good_standing(const Digest32& id) const override {
    return std::find(bad_.begin(), bad_.end(), id) == bad_.end();
  }

 private:
  std::map<Digest32, Record> records_;
  std::vector<Digest32> bad_;
};

TEST(Evidence, Derivation) {
  FakeLog log;
  const Record cand = log.add("quillmar.candidate.v1", EvidenceClass::Reported);
  const Record req = log.add("quillmar.requirement.v1", EvidenceClass::Reported);
  const Record retracted = log.add("quillmar.candidate.v1", EvidenceClass::Reported, false);
  const Record verified1 = log.add("quillmar.evaluation.attested.v1", EvidenceClass::Verified);
  const Record verified2 = log.add("quillmar.evaluation.attested.v1", EvidenceClass::Verified);
  const Record inferred = log.add("quillmar.plan.v1", EvidenceClass::Inferred);
  struct Case {
    std::string_view schema;
    std::vector<Ref> refs;
    EvidenceClass expected;
  };
  // A Verified attested evaluation that Requires an Inferred record comes out Inferred. A
  // selection that Uses two Verified records is Inferred. A verdict is Deterministic even with a
  // Use ref that is outside the log.
  const Case cases[] = {
      {"quillmar.request.v1", {}, EvidenceClass::Reported},
      {"quillmar.evaluation.v1", {{RefType::Use, cand.id}, {RefType::Use, req.id}}, EvidenceClass::Reported},
      {"quillmar.evaluation.v1", {{RefType::Use, retracted.id}}, EvidenceClass::Assumed},
      {"quillmar.selection.v1", {{RefType::Use, verified1.id}, {RefType::Use, verified2.id}}, EvidenceClass::Inferred},
      {"quillmar.evaluation.attested.v1", {{RefType::Require, inferred.id}}, EvidenceClass::Inferred},
      // Cause and Replace refs, and refs outside the log, contribute nothing.
      {"quillmar.evaluation.attested.v1", {{RefType::Cause, retracted.id}, {RefType::Replace, inferred.id}},
       EvidenceClass::Verified},
      {"quillmar.verdict.v1", {{RefType::Use, filled(0xEE)}}, EvidenceClass::Deterministic},
      {"quillmar.unknown.v9", {}, EvidenceClass::Assumed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_evidence(schema_id(c.schema), c.refs, log), c.expected) << c.schema;
  }
}

}  // namespace
}  // namespace quillmar::verify
