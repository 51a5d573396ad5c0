// The `br` command tree: scan, retrieve, prime, action log and stats.
#pragma once

#include "common/cli.h"

namespace br {

// The parser of the whole tree. The defaults of `scan --root` and `--out` are
// DEFAULT_ROOT and GRAPH_JSON, so the paths must be computable.
korvane::cli::Parser build_parser();

// Parses the words after the program name, runs the chosen command and
// returns its exit status (2 for a rejected command line, 0 after help).
// Failures the commands do not expect propagate to the caller.
int main(int argc, char** argv);

}  // namespace br
