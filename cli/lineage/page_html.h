// The lineage page: one self-contained HTML file (inline SVG, style sheet and script; nothing
// fetched) showing the report of a log at the top and every subject record in a layered drawing
// that zooms, pans, searches and opens a record's details.
//
// What tests and users rely on: each record's element carries `data-record-id` (its full hex id);
// the drawing is `svg#graph`, its zoomed and panned group `#viewport`; the search box is an
// `input[type=search]`, and the records it matches get `data-match="true"`; the details panel is
// `#details`.
#pragma once

#include <string>
#include <string_view>

#include "cli/lineage/lineage_page.h"
#include "cli/lineage/page_layout.h"

namespace quillmar::cli::lineage {

// `source` names what was drawn (a file or directory), shown in the page's heading.
std::string lineage_page_html(const LineagePage& page, std::string_view source);

// The layout the page draws `page` with (exposed for tests).
Layout page_layout(const LineagePage& page);

// `raw` as HTML text: valid UTF-8, with the characters that HTML gives a meaning escaped.
std::string html_text(std::string_view raw);

// `s` with every byte that does not begin a valid UTF-8 character replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

// A JSON string literal that is safe inside an HTML script element: besides JSON's own escapes,
// '<', '>' and '&' (so that no "</script>" or "<!--" can end or bend the element), U+2028 and
// U+2029 are escaped, and invalid UTF-8 becomes U+FFFD.
std::string script_json_string(std::string_view s);

}  // namespace quillmar::cli::lineage
