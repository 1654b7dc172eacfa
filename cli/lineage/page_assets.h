// The style sheet and the script of the lineage page, inlined into every page (page_html.h): the
// page fetches nothing.
#pragma once

#include <string_view>

namespace quillmar::cli::lineage {

extern const std::string_view kPageStyle;
// Reads the page's data from the JSON in `script#page-data`, fits the drawing to the window, and
// wires zoom, pan, search and the details panel.
extern const std::string_view kPageScript;

}  // namespace quillmar::cli::lineage
