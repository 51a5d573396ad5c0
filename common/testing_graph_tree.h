// Project trees whose graphs exercise every part of the graph text form:
// names and texts outside ASCII, every escape, and enough nodes and edges
// that a graph writer working in pieces writes several of each.
#pragma once

#include "common/testing.h"

#include <filesystem>
#include <string>

namespace korvane::testing {

// Texts that the graph text form writes as escapes: quotes, backslashes,
// tabs, form feeds, other controls, U+007F, two- and three-byte characters,
// a line separator and a character beyond U+FFFF.
inline std::string escape_heavy_text() {
  return "// \"quoted\" back\\slash\ttab\fform \x01\x1f\x7f caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"
         " \xe2\x80\xa8 \xf0\x9f\x98\x80 /slash/\n";
}

// 320 TypeScript files of about 20 KB, each with 40 imports of its own and
// 20 exported functions (so about 12,800 import edges and 6,400 symbols),
// in folders and under names outside ASCII, plus a few text files.
inline void write_wide_tree(const std::string& root) {
  const std::string folders[] = {"src/caf\xc3\xa9", "src/\xe6\x97\xa5\xe6\x9c\xac", "lib",
                                 "src/sp ace"};
  const std::string escapes = escape_heavy_text();
  for (int f = 0; f < 320; ++f) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      text += "import { m" + std::to_string(i) + " } from './mod_" + std::to_string(f) + "_" +
              std::to_string(i) + "';\n";
    }
    for (int i = 0; i < 20; ++i) {
      text += "export function na\xc3\xafve" + std::to_string(f) + "_" + std::to_string(i) +
              "(x) {\n  return \"\\\"" + std::to_string(i) + "\\\"\";\n}\n";
    }
    while (text.size() < 20000) text += escapes;
    const std::string name = folders[f % 4] + "/fil\xc3\xa9_" + std::to_string(f) +
                             (f % 3 == 0 ? "_\xf0\x9f\x98\x80" : "") + ".ts";
    write_text((std::filesystem::path(root) / name).string(), text);
  }
  write_text((std::filesystem::path(root) / "docs/r\xc3\xa9sum\xc3\xa9.md").string(),
             "# R\xc3\xa9sum\xc3\xa9\n" + escapes);
  write_text((std::filesystem::path(root) / "notes \"q\" \\ b.txt").string(), escapes);
}

}  // namespace korvane::testing
