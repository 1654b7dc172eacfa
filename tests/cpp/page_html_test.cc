// The lineage page as HTML: the elements scripts and tests rely on, one per record; nothing fetched;
// the report at the top; and whatever a record holds kept from being read as markup or as script,
// above all "</script>" inside a payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/crypto/digest.h"
#include "core/json/json_reader.h"
#include "cli/lineage/page_html.h"
#include "core/receipt/limits.h"
#include "core/receipt/receipt.h"
#include "core/validation/validate.h"
#include "tests/cpp/log_builder.h"
#include "tests/cpp/test_support.h"

namespace quillmar::cli::lineage {
namespace {

using namespace testing;

// Counts every occurrence of needle, overlapping ones included, because each search resumes one
// byte after the previous match began; for example, "aaa" holds "aa" twice.
size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Lowercases byte by byte. The cast through unsigned char keeps bytes above 0x7F from reaching
// std::tolower as negative values, which it does not accept.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST(PageHtml, ScriptJsonStrings) {
  struct Case {
    std::string in, out;
    const char* fault;
  };
  // The NUL case builds its input with an explicit length of 6, since a plain literal would stop
  // at the embedded NUL.
  const Case cases[] = {
      {"plain", "\"plain\"", "plain text changed"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")", "quotes or backslashes not escaped"},
      {"</script><!--", R"("\u003c/script\u003e\u003c!--")", "'<' or '>' left to end or bend the script element"},
      {"a & b", R"("a \u0026 b")", "'&' left as is"},
      {"line\nbreak\ttab\x01", R"("line\nbreak\u0009tab\u0001")", "control characters not escaped"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")", "line and paragraph separators left raw"},
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", "\"caf\xC3\xA9 \xF0\x9F\x99\x82\"", "valid UTF-8 escaped or mangled"},
      {"bad \xFF\xC3 end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"", "invalid UTF-8 passed through"},
      {std::string("nul\0in", 6), R"("nul\u0000in")", "NUL not escaped"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_json_string(c.in), c.out) << c.fault;
}

// Fixture holding a three-record log meant to break out of HTML: a request whose objective carries
// tags, a comment opener and quotes; an accepted candidate naming it as cause; and a rejected
// record whose raw bytes start with a non-UTF-8 byte followed by an uppercase script close and an
// image tag.
struct Hostile {
  LogBuilder b;
  Digest32 request, rejected;
  LineagePage page;
  std::string html;

  static constexpr std::string_view kObjective = "</script><script>alert(1)</script><!-- \xE2\x80\xA8 & \"q\" 'a'";
  static constexpr std::string_view kRawData = "\xFF</SCRIPT><img src=x onerror=alert(2)>";

  // Order matters here. The receipt is exported from the same records and rules, serialized and
  // validated, and that validation result becomes the report lineage_page shows. The title "run
  // <1>.json" checks that the file name is escaped as well.
  Hostile() {
    request = b.accepted({.payload = request_data(std::nullopt, std::string(kObjective))});
    b.accepted({.payload = candidate_data(), .refs = {cause(request)}});
    // The .data override replaces the payload bytes, so the builder's judgement comes out as
    // InvalidPayload and this record is the rejected one.
    const auto bad = b.add({.payload = request_data(), .data = std::string(kRawData)});
    EXPECT_EQ(outcome(bad.judgement), "InvalidPayload");
    rejected = bad.id;
    auto bytes = receipt::serialize_receipt(receipt::export_receipt(b.records(), b.rules()));
    EXPECT_TRUE(bytes.has_value());
    page = lineage_page(b.records(), validation::validate_receipt(std::string_view(*bytes), receipt::ReceiptLimits{}, {}));
    html = lineage_page_html(page, "run <1>.json");
  }
};

// Each fixed element must appear exactly once. Each node must get exactly one data-record-id,
// keyed by its record's lowercase hex id, so a duplicated or dropped node shows up as a count
// mismatch.
TEST(PageHtml, TheElementsScriptsAndTestsRelyOn) {
  const Hostile h;
  const std::string& html = h.html;
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(html.find("<title>Lineage of run &lt;1&gt;.json</title>"), std::string::npos);
  EXPECT_EQ(count(html, "<svg id=\"graph\""), 1u);
  EXPECT_EQ(count(html, "<g id=\"viewport\">"), 1u);
  EXPECT_EQ(count(html, "<input type=\"search\""), 1u);
  EXPECT_EQ(count(html, "<aside id=\"details\""), 1u);
  // This is an ASSERT so the per-node loop below runs against the known three nodes.
  ASSERT_EQ(h.page.nodes.size(), 3u);
  EXPECT_EQ(count(html, "data-record-id="), h.page.nodes.size());
  for (const PageNode& n : h.page.nodes) {
    EXPECT_EQ(count(html, "data-record-id=\"" + crypto::to_lower_hex(h.page.records[n.position].id) + "\""), 1u);
  }
  // There is one path per edge. The needle ends in a space, so it only matches class attributes
  // that go on past the word edge.
  EXPECT_EQ(count(html, "<path class=\"edge "), h.page.edges.size());
  // The report: status, hashes, counts.
  EXPECT_NE(html.find("<span class=\"status\">CLEAN</span>"), std::string::npos);
  EXPECT_NE(html.find(crypto::to_lower_hex(h.page.report.head_hash)), std::string::npos);
  EXPECT_NE(html.find(crypto::to_lower_hex(h.page.report.rules_hash)), std::string::npos);
  EXPECT_NE(html.find("6: 3 subjects (2 accepted, 1 rejected)"), std::string::npos);
}

// Lowercasing first lets each banned needle catch any letter case, such as "<LINK" or "SRC=\"".
TEST(PageHtml, FetchesNothing) {
  const std::string html = lower(Hostile().html);
  for (std::string_view banned : {"<link", "src=\"", "href=", "@import", "url(http", "<iframe", "<object", "<embed"}) {
    EXPECT_EQ(html.find(banned), std::string::npos) << banned;
  }
  // No address but the SVG namespace's name.
  EXPECT_EQ(count(html, "http"), 1u);
  // The single "http" counted above must be this namespace attribute.
  EXPECT_NE(html.find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
}

// A payload saying "</script>" (in any case) or "<!--" cannot end or bend a script element: the
// page has its two script elements and no other, and the data in the first reads back exactly.
TEST(PageHtml, AHostilePayloadStaysText) {
  const Hostile h;
  const std::string html = lower(h.html);
  // Counting in the lowercased page means a payload's "</SCRIPT" would be caught too.
  EXPECT_EQ(count(html, "<script"), 2u);
  EXPECT_EQ(count(html, "</script"), 2u);
  EXPECT_EQ(count(html, "<!--"), 0u);
  EXPECT_EQ(count(html, "<img"), 0u);
  // In the drawing, escaped as text.
  EXPECT_NE(h.html.find("&lt;/script&gt;&lt;script&gt;alert(1)"), std::string::npos);

  // The JSON is cut between this opening tag and the first "</script>" after it. That yields the
  // whole data only because escaping keeps any "</script>" out of it.
  const std::string open = "<script type=\"application/json\" id=\"page-data\">";
  const size_t from = h.html.find(open);
  ASSERT_NE(from, std::string::npos);
  const size_t to = h.html.find("</script>", from);
  auto data = json::parse_json(std::string_view(h.html).substr(from + open.size(), to - from - open.size()));
  ASSERT_TRUE(data.has_value()) << data.error().message;
  const json::JsonArray& nodes = data->find("nodes")->as_array();
  ASSERT_EQ(nodes.size(), 3u);
  const auto payload = [&](size_t i) { return nodes[i].find("payload")->as_string(); };
  const model::Record& first = h.page.records[0];
  // Compared against the first record's raw bytes, so nothing in the payload was dropped or
  // altered.
  EXPECT_EQ(payload(0), std::string(first.data.begin(), first.data.end())) << "the payload whole, as written";
  // Once the page data is parsed, the payload string still holds the objective as JSON text, which
  // is why its inner quotes appear with one backslash each.
  EXPECT_NE(payload(0).find("</script><script>alert(1)</script><!-- \xE2\x80\xA8 & \\\"q\\\" 'a'"), std::string::npos);
  // valid_utf8 of the raw bytes gives the expected replacement form of the invalid byte.
  EXPECT_EQ(payload(2), valid_utf8(h.kRawData)) << "bytes that are not UTF-8 shown as replacement characters";
  EXPECT_EQ(nodes[2].find("decision")->as_string(), "rejected: InvalidPayload");
  EXPECT_EQ(nodes[2].find("id")->as_string(), crypto::to_lower_hex(h.rejected));
  // Only the presence of a note on the rejected node is checked, not its text.
  EXPECT_NE(nodes[2].find("note"), nullptr);
}

}  // namespace
}  // namespace quillmar::cli::lineage
