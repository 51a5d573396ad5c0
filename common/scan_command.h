// The command line that both scanner commands (codemap, syntaxmap) start
// from. Their texts differ and stay with each command; a command adds its own
// further options after these.
#pragma once

#include "common/cli.h"

namespace korvane {

struct ScanCommandTexts {
  const char* name;         // the program's name when argv[0] gives none
  const char* description;  // the parser's description
  const char* root_help;    // help of --root (default ".")
  const char* out_default;  // default of --out
  const char* out_help;     // help of --out
};

// A parser named after argv[0] (its last path component), with --root and
// --out in this order; an empty --out is a usage error.
cli::Parser scan_command_parser(const char* argv0, const ScanCommandTexts& texts);

}  // namespace korvane
