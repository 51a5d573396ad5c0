#include "codemap/symbols.h"

#include "common/text.h"

#include <gtest/gtest.h>

namespace codemap {
namespace {

TEST(ClassifyTs, FirstMatchingRuleDecides) {
  struct Case {
    const char* name;
    bool exported;
    const char* type;
    const char* confidence;
  } cases[] = {
      {"GET", true, "api_route", "high"},
      {"GET", false, "api_route", "high"},
      {"OPTIONS", false, "api_route", "high"},
      {"Get", true, "use_case", "medium"},
      {"GETTER", false, "utility", "medium"},
      {"useState", true, "hook", "high"},
      {"useState", false, "hook", "high"},
      {"use", false, "utility", "medium"},
      {"user", true, "use_case", "high"},
      {"use_x", false, "utility", "medium"},
      {"UseThing", true, "use_case", "medium"},
      {"use\u00c9tat", false, "hook", "high"},  // fourth character É is upper-case
      {"use9", false, "utility", "medium"},
      {"Handler", true, "use_case", "medium"},
      {"handler", true, "use_case", "high"},
      {"_internal", true, "use_case", "high"},
      {"\u00c9cole", true, "use_case", "medium"},  // upper-case by property, not by byte
      {"Format", false, "utility", "medium"},
      {"format", false, "utility", "medium"},
  };
  for (const Case& c : cases) {
    const auto [type, confidence] = _classify_ts(c.name, c.exported);
    EXPECT_EQ(type, c.type) << c.name << " exported=" << c.exported;
    EXPECT_EQ(confidence, c.confidence) << c.name << " exported=" << c.exported;
  }
}

std::vector<std::string_view> lines_of(const std::string& text) { return korvane::splitlines(text); }

std::string numbered(const std::string& first, int count, const std::string& filler) {
  std::string s = first + "\n";
  for (int i = 1; i < count; ++i) s += filler + "\n";
  return s;
}

TEST(FindBlockEndTs, CountsBracesLineByLine) {
  struct Case {
    std::string text;
    std::int64_t start;
    std::int64_t want;
  } cases[] = {
      // Whole body on the start line.
      {"function f() { return 1; }\nx\n", 0, 0},
      // "{" alone on the next line opens the block there.
      {"function f()\n{\n  x;\n}\ntail\n", 0, 3},
      // "} else {" leaves the depth unchanged.
      {"if (a) {\n  b();\n} else {\n  c();\n}\ntail\n", 0, 4},
      // No "{" on the start line: the first later braced line decides, here a
      // destructured parameter that balances at once.
      {"export function f(\n  { a, b }: Props,\n) {\n}\n", 0, 1},
      // A type alias without braces takes the next braced block.
      {"type Id = string;\nfunction go() {\n  return 1;\n}\n", 0, 3},
      // A "}" before any "{" drives the depth below 0; the next "{" ends it.
      {"}\nx\nfunction f() {\n}\n", 0, 2},
      // Escaped braces do not count; "\\{" holds one "{" and one "\{".
      {"const re = /\\{/;\nfn() {\n  /\\}/;\n}\n", 0, 3},
      {"const re = \"\\\\{\";\nfn() {\n}\n", 0, 2},
      // Starting inside a file.
      {"a\nb\nfunction f() {\n  if (x) {\n  }\n}\nz\n", 2, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_find_block_end_ts(lines_of(c.text), c.start), c.want) << c.text;
  }
}

TEST(FindBlockEndTs, FallsBackWhenTheBlockDoesNotCloseInTheWindow) {
  // Still open at the end of a 30-line file: the last line.
  EXPECT_EQ(_find_block_end_ts(lines_of(numbered("f() {", 30, "x")), 0), 29);
  // Open at the end of a long file: start + 100.
  EXPECT_EQ(_find_block_end_ts(lines_of(numbered("f() {", 150, "x")), 0), 100);
  // Closes only after the 400-line window: start + 100 as well.
  std::string late = numbered("f() {", 450, "x") + "}\n";
  EXPECT_EQ(_find_block_end_ts(lines_of(late), 0), 100);
  // Closes on the window's last line (index 399): found.
  std::string edge = numbered("f() {", 399, "x") + "}\n";
  EXPECT_EQ(_find_block_end_ts(lines_of(edge), 0), 399);
  // No brace at all.
  EXPECT_EQ(_find_block_end_ts(lines_of("a\nb\nc\n"), 1), 2);
}

TEST(FindBlockEndPy, EndsBeforeTheNextDefinitionAtOrLeftOfTheDeclaration) {
  struct Case {
    std::string text;
    std::int64_t start;
    std::int64_t want;
  } cases[] = {
      {"x = 1\ndef f():", 1, 1},                          // start is the last line
      {"def f():\n\n   \n", 0, 0},                        // only blank lines follow
      {"def f():\n    a\n    b\n\n\ndef g():\n", 0, 2},    // trailing blanks excluded
      {"def f():\n    a\n# note\ndef g():\n", 0, 2},       // a top-level comment belongs
      {"def f():\n    a\nif x:\n    y\n", 0, 3},          // so does a top-level if
      {"def f():\n    def inner():\n        b\n    c\n", 0, 3},  // nested def
      {"def f():\n    a\n@app.get('/')\ndef g():\n", 0, 1},      // column-0 decorator
      {"def f():\n    a\nclassify = 1\n", 0, 2},          // "class" needs white space
      {"def f():\n    a\nclass K:\n", 0, 1},
      {"def f():\n    a\nasync def g():\n", 0, 1},
      {"def f():\n    a\nasync  def g():\n", 0, 1},
      {"def f():\n    a\nasync_def = 1\n", 0, 2},
      // Indented start (base indent 4): an indented "def" ends it, an indented
      // decorator or class does not.
      {"class C:\n    def m(self):\n        a\n    @property\n    def n(self):\n", 1, 3},
      {"class C:\n    def m(self):\n        a\n    class Inner:\n        b\n", 1, 4},
      {"class C:\n    def m(self):\n        a\ndef top():\n", 1, 2},
      // A tab counts as one character of indentation.
      {"\tdef m():\n\t\ta\n\tdef n():\n", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_find_block_end_py(lines_of(c.text), c.start), c.want) << c.text;
  }
}

}  // namespace
}  // namespace codemap
