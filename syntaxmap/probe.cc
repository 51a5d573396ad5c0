// Test driver: runs the program start-up exactly as the syntaxmap command
// does, reports the resulting grammar state, then dispatches each file given
// on the command line and prints its symbols and imports as one JSON line.
// Built for the tests only; it lets them check every start-up state and the
// dispatch table on a copied install tree.
#include "common/files.h"
#include "common/json.h"
#include "common/main.h"
#include "common/paths.h"
#include "common/text.h"
#include "syntaxmap/dispatch.h"
#include "syntaxmap/grammars.h"

#include <clocale>
#include <iostream>

namespace {

int run(int argc, char** argv) {
  syntaxmap::startup();
  const syntaxmap::Grammars& g = syntaxmap::grammars();
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  std::cout << "ast_available=" << (g.ast_available ? "true" : "false") << '\n';
  std::cout << "go=" << (g.go != nullptr ? "true" : "false") << '\n';
  std::cout << "lc_ctype=" << (ctype ? ctype : "") << '\n';
  std::cout << "lc_numeric=" << (numeric ? numeric : "") << '\n';
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string text = korvane::decode_utf8_lossy(korvane::read_file(path));
    const std::string id = korvane::name(path);
    const std::string ext = korvane::extension(path);
    korvane::Json symbols = korvane::Json::array();
    for (const auto& r : syntaxmap::_extract_symbols(text, id, ext)) symbols.push_back(r.to_json());
    korvane::Json imports = korvane::Json::array();
    for (const auto& e : syntaxmap::_extract_imports(text, id, ext, "/")) imports.push_back(e);
    korvane::Json line = korvane::Json::object();
    line["file"] = id;
    line["symbols"] = symbols;
    line["imports"] = imports;
    std::cout << korvane::dump_json(line, korvane::Layout::OneLine) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("syntaxmap_probe", "", argc, argv, run);
}
