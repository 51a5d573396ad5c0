/*
 * Builds the parser both scanners start from, naming the program after argv[0] and adding --root
 * and --out.
 */
#include "common/scan_command.h"

#include "common/paths.h"

namespace korvane {

cli::Parser scan_command_parser(const char* argv0, const ScanCommandTexts& texts) {
  cli::Parser p;
  p.prog = name(argv0 != nullptr ? argv0 : texts.name);
  // An argv0 whose name comes out empty also falls back to texts.name.
  if (p.prog.empty()) p.prog = texts.name;
  p.description = texts.description;
  cli::Option root;
  root.names = {"--root"};
  root.default_text = ".";
  root.help = texts.root_help;
  cli::Option out;
  out.names = {"--out"};
  out.default_text = texts.out_default;
  out.help = texts.out_help;
  out.file_name = true;
  p.options = {root, out};
  return p;
}

}  // namespace korvane
