// Subcommands of the quillmar tool. Each takes main's arguments (argv[1] is its name) and
// returns the exit status: 0 done, 1 the input was refused, 2 a usage or I/O error.
#pragma once

namespace quillmar::cli {

int manifest_command(int argc, char** argv);
int query_command(int argc, char** argv);
int graph_command(int argc, char** argv);
int rules_command(int argc, char** argv);

}  // namespace quillmar::cli
