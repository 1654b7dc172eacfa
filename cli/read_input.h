// Reading a command's input document: a file, or standard input for "-".
#pragma once

#include <string>

namespace quillmar::cli {

// Reads the whole of `path` ("-" is standard input) into `out`; false with a message in `error`.
bool read_all(const char* path, std::string& out, std::string& error);

}  // namespace quillmar::cli
