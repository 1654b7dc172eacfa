/*
 * Checks that the field-order text of verifier rules reads back as equal rules with an equal hash,
 * and that the text is compact, keeps every member in field order, and sorts the members of sets
 * and maps. Both tests parse the shared sources with parse_rules, write them with rules_text and
 * then either parse the text again or search it for expected fragments.
 */
#include "core/verify/rules_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::verify {
namespace {

// Rules texts that exercise every field with content, written in an order and a form (positional,
// members shuffled, sets unordered) that the field-order text must not keep.
const char* const kRulesTexts[] = {
    R"({"max_context_records":7,"space":[9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,1],
        "kind_schema_map":[[[2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2],"Plan"],
                           [[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"Request"]],
        "signature_required_kinds":["Selection","Request"],
        "author_keys":{"zed":[[5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5],
                              [4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4]],"amy":[]},
        "author_roles":{"zed":"Executor","amy":"User","\u00e9\"\n":"System"},
        "admin_retraction_actors":["zed","amy"],"allowed_summary_types":["Lesson","Procedure"],
        "evidence_thresholds":{"Selection":"Assumed","Request":"Deterministic"},
        "min_binding":"manifest","selection_requires_evaluation":false,"reaffirmation_actors":["b","a"],
        "max_considered":0,"selection_requires_approval":true,"reject_compromised_continuation":true})",
    R"([[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],[],[],{},{},[],[],{},4294967295])",
};

// Each source, whether given with named members or positionally, must survive a full round trip of
// parsing, writing and parsing again.
TEST(RulesText, ReadsBackAsTheSameRules) {
  for (const char* source : kRulesTexts) {
    auto rules = parse_rules(std::string_view(source));
    // The parse error's message is streamed so a failing source shows why it was refused.
    ASSERT_TRUE(rules) << rules.error().message;
    auto text = rules_text(*rules);
    ASSERT_TRUE(text) << text.error().message;
    auto again = parse_rules(*text);
    // The written text is printed with the error, since a failure here means rules_text produced
    // something parse_rules will not take.
    ASSERT_TRUE(again) << again.error().message << " in " << *text;
    EXPECT_EQ(*again, *rules);
    // Equal rules must also hash equally, so the hash cannot depend on the order or form the rules
    // were first written in.
    EXPECT_EQ(rules_hash(*again), rules_hash(*rules));
  }
}

// Uses the first source, whose members are shuffled and whose sets are given out of order.
TEST(RulesText, MembersStandInFieldOrderAndSetsInTheirOwnOrder) {
  auto rules = parse_rules(std::string_view(kRulesTexts[0]));
  ASSERT_TRUE(rules);
  auto text = rules_text(*rules);
  ASSERT_TRUE(text);
  size_t at = 0;
  // Each name is searched from the previous match, so the names are found only if they stand in
  // kRulesFieldNames order.
  for (std::string_view field : kRulesFieldNames) {
    const size_t found = text->find("\"" + std::string(field) + "\":", at);
    ASSERT_NE(found, std::string::npos) << field << " after byte " << at << " in " << *text;
    at = found;
  }
  // String sets and maps sort bytewise ("amy" before "zed"), while summary types keep their own
  // order: "Procedure" precedes "Lesson" although "L" sorts first.
  for (const char* part : {
           R"("signature_required_kinds":["Request","Selection"])",
           R"("author_roles":{"amy":"User","zed":"Executor","é\"\n":"System"})",
           R"("admin_retraction_actors":["amy","zed"])",
           R"("allowed_summary_types":["Procedure","Lesson"])",
           R"("evidence_thresholds":{"Request":"Deterministic","Selection":"Assumed"})",
           R"("min_binding":"manifest","selection_requires_evaluation":false,"reaffirmation_actors":["a","b"],"max_considered":0,)",
       }) {
    // Each fragment must appear verbatim, which also checks that false and 0 values are written
    // rather than left out.
    EXPECT_NE(text->find(part), std::string::npos) << part << "\nin " << *text;
  }
  // Pairs of the schema map and keys of an actor ascend bytewise.
  EXPECT_NE(text->find(R"("kind_schema_map":[[[1,1,)"), std::string::npos) << *text;
  // An actor with no keys is still written, as an empty array, and sorts before "zed", whose
  // [4,...] key precedes its [5,...] key.
  EXPECT_NE(text->find(R"("amy":[],"zed":[[4,4,)"), std::string::npos) << *text;
  // Compact: no whitespace outside the strings, of which only one holds any (an escaped newline).
  EXPECT_EQ(text->find(' '), std::string::npos);
  // The one newline in the rules is inside a key and must be written escaped, so no raw newline
  // may appear.
  EXPECT_EQ(text->find('\n'), std::string::npos);
}

}  // namespace
}  // namespace quillmar::verify
