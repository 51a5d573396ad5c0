// Reference figure for the syntaxmap benchmark: the single-threaded time of
// parsing every given file once with the grammar syntaxmap would use for it
// (reading and decoding are not counted). Files without a syntax tree (other
// extensions, or a grammar that is not installed) are skipped.
//
//   bench_syntax_parse FILE_LIST   (one path per line)
#include "common/files.h"
#include "common/main.h"
#include "common/paths.h"
#include "common/self_path.h"
#include "common/text.h"
#include "syntaxmap/grammars.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

const TSLanguage* grammar_for(const syntaxmap::Grammars& g, const std::string& ext) {
  if (g.ast_available) {
    if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") {
      return syntaxmap::ts_grammar_for(g, ext);
    }
    if (ext == ".py") return g.py;
  }
  if (ext == ".go") return g.go;
  return nullptr;
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_syntax_parse FILE_LIST\n";
    return 2;
  }
  const syntaxmap::GrammarLoad load =
      syntaxmap::load_grammars(korvane::executable_dir() + "/grammars");
  std::ifstream list(argv[1]);
  std::string path;
  double seconds = 0;
  long parsed = 0;
  std::vector<std::pair<double, std::string>> slowest;
  while (std::getline(list, path)) {
    const std::string ext = korvane::to_lower(korvane::extension(path));
    const TSLanguage* language = grammar_for(load.grammars, ext);
    if (language == nullptr) continue;
    const std::string src =
        syntaxmap::source_bytes(korvane::decode_utf8_lossy(korvane::read_file(path)));
    const auto t0 = std::chrono::steady_clock::now();
    {
      syntaxmap::ParsedText tree(language, src);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += took;
    ++parsed;
    slowest.emplace_back(took, path);
  }
  const std::size_t shown = std::min<std::size_t>(slowest.size(), 5);
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(shown),
                    slowest.end(), std::greater<>());
  for (std::size_t i = 0; i < shown; ++i) {
    std::fprintf(stderr, "slowest: %.3f s %s\n", slowest[i].first, slowest[i].second.c_str());
  }
  std::printf("%.3f %ld\n", seconds, parsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("bench_syntax_parse", "", argc, argv, run);
}
