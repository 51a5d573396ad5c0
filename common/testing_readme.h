// The README as the tests that run its examples read it.
#pragma once

#include "common/testing.h"
#include "common/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

inline const std::string& readme() {
  static const std::string text = read_text(std::string(KORVANE_SOURCE_DIR) + "/README.md");
  return text;
}

// The README's indented code block that holds `needle`, as one shell script;
// "" when there is none.
inline std::string readme_example_block(std::string_view needle) {
  // A closing line of prose ends the last block too.
  const std::string text = readme() + "\n.";
  std::vector<std::string> block;
  for (std::string_view line : splitlines(text)) {
    if (line.starts_with("    ")) {
      block.emplace_back(line.substr(4));
      continue;
    }
    const std::string script = join(block, "\n");
    if (contains(script, needle)) return script;
    block.clear();
  }
  return "";
}

}  // namespace korvane::testing
