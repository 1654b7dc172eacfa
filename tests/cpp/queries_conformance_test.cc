// Every lineage query of the conformance corpus, answered over the receipt's own records and rules:
// an answer must be exactly the expected one, members in ascending order of their names (so the
// answer's text must equal the canonical bytes of the expected answer), an error exactly its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/canonical.h"
#include "core/json/json_reader.h"
#include "core/model/record_id_argument.h"
#include "core/queries/queries.h"
#include "core/receipt/receipt.h"
#include "tests/cpp/test_support.h"

namespace quillmar::queries {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;

TEST(QueriesConformance, EveryQueryOfTheCorpusIsAnsweredExactly) {
  const std::vector<std::string> names = testing::corpus_names(".queries.json");
  ASSERT_GE(names.size(), 50u) << "the corpus is missing from " << testing::corpus_dir();
  size_t answered = 0, errors = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto receipt = receipt::read_receipt(testing::read_file(testing::corpus_dir() / (name + ".receipt.json")));
    ASSERT_TRUE(receipt) << receipt.error().message;
    auto cases = json::parse_json(testing::read_file(testing::corpus_dir() / (name + ".queries.json")));
    ASSERT_TRUE(cases) << cases.error().message;
    const auto ctx = QueryContext::build(receipt->records, receipt->rules);

    for (const JsonValue& c : cases->as_array()) {
      const std::string& query_name = c.find("query")->as_string();
      const JsonValue& arg = *c.find("arg");
      SCOPED_TRACE(query_name + " " + (arg.is_null() ? std::string("-") : arg.as_string()));
      const auto qn = json::parse_enum<QueryName>(query_name);
      ASSERT_TRUE(qn.has_value());
      Query q;
      q.name = *qn;
      switch (argument_kind(*qn)) {
        case ArgumentKind::None: ASSERT_TRUE(arg.is_null()); break;
        case ArgumentKind::Objective: q.objective = arg.as_string(); break;
        case ArgumentKind::RecordId: {
          auto id = model::parse_record_id_argument(arg.as_string());
          ASSERT_TRUE(id) << id.error().message;
          q.id = *id;
          break;
        }
      }
      const auto got = ctx ? run_query(*ctx, q) : Result<std::string>(std::unexpected(ctx.error()));
      if (const JsonValue* expected = c.find("answer")) {
        auto canonical = json::canonical_json(*expected);
        ASSERT_TRUE(canonical);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, *canonical);
        ++answered;
      } else {
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error().message, c.find("error")->as_string());
        ++errors;
      }
    }
  }
  // Both outcomes occur in numbers in the corpus: a reader that skipped either would show here.
  EXPECT_GT(answered, 1000u);
  EXPECT_GT(errors, 1000u);
}

}  // namespace
}  // namespace quillmar::queries
