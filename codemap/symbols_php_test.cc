/*
 * Checks the PHP extractor with table rows compared as reduced records. Functions come first, then
 * types, and each name is kept once across both passes. Ranges follow brace counting from the
 * matched line. A second test shows that the 20-character window for "public" is counted in code
 * points.
 */
#include "codemap/symbols.h"

#include "codemap/symbols_testing.h"

#include <gtest/gtest.h>

namespace codemap {
namespace {

using testing::brief;
using testing::Case;
using testing::Sym;


TEST(ExtractSymbolsPhp, FindsFunctionsThenTypes) {
  // In the methods row, the match for "public function index" starts at the blank after "public",
  // so that modifier is outside the window and index is not exported. publicApi is exported,
  // because " function " is 10 characters and its own name puts "public" at 10..15. For
  // publicStatic, " static function " is 17 characters, so "public" would need 17..22, which is
  // past 20.
  const Case cases[] = {
      {"empty text", "", {}},
      {"no match", "<?php\n$x = 1;\n", {}},
      // A function at the start of a line is matched from the "\n" before it,
      // so it takes the previous line's number and the brace count starts
      // there: the second range runs from the first one's closing brace.
      {"functions at line starts",
       "<?php\nfunction first() {\n}\nfunction second() {\n}\n",
       {{"first", "use_case", "high", false, 0, 2}, {"second", "use_case", "high", false, 2, 3}}},
      {"methods: the window starts after the access modifier",
       "<?php\n"
       "class UserController {\n"
       "    public function index() {\n"
       "        return 1;\n"
       "    }\n"
       "    public static function make() {\n"
       "    }\n"
       "    function publicApi() {\n"
       "    }\n"
       "    static function publicStatic() {\n"
       "    }\n"
       "}\n",
       {{"index", "use_case", "high", false, 2, 4},
        {"make", "use_case", "high", false, 5, 6},
        {"publicApi", "use_case", "high", true, 7, 8},
        {"publicStatic", "use_case", "high", false, 9, 10},
        {"UserController", "model", "high", true, 1, 11}}},
      {"a tab-indented declaration keeps its own line",
       "<?php\n\tfunction tabbed() {\n\t}\n", {{"tabbed", "use_case", "high", false, 1, 2}}},
      {"a function at the very first character is not found",
       "function atStart() {\n}\ninterface Shape {\n}\n",
       {{"Shape", "model", "high", true, 2, 3}}},
      {"one record per name, first match wins across passes",
       "class A {\n    function __construct() {\n    }\n}\n"
       "class B {\n    function __construct() {\n    }\n}\n",
       {{"__construct", "use_case", "high", false, 1, 2},
        {"A", "model", "high", true, 0, 3},
        {"B", "model", "high", true, 4, 7}}},
      {"a function named like a type keeps the type out",
       "class Thing {\n}\nfunction Thing() {\n}\n", {{"Thing", "use_case", "high", false, 1, 2}}},
      {"every type is an exported model",
       "final class F {}\nabstract class G {}\ntrait T {}\nenum E {}\n",
       {{"F", "model", "high", true, 0, 0},
        {"G", "model", "high", true, 1, 1},
        {"T", "model", "high", true, 2, 2},
        {"E", "model", "high", true, 3, 3}}},
      {"comments and anonymous classes give odd models",
       "<?php\n// the class loader\n$x = new class extends Base {\n};\n",
       {{"loader", "model", "high", true, 1, 3}, {"extends", "model", "high", true, 2, 3}}},
      {"a keyword that is the tail of a longer word still counts",
       "<?php\n$subclass Foo;\n", {{"Foo", "model", "high", true, 1, 1}}},
      {"a method without a body runs into the next braces",
       "abstract class Shape {\n    abstract function area();\n    function name() {\n"
       "        return 1;\n    }\n}\n",
       {{"area", "use_case", "high", false, 1, 4},
        {"name", "use_case", "high", false, 2, 4},
        {"Shape", "model", "high", true, 0, 5}}},
  };
  // The type regex skips neither comments nor partial words, which is why "// the class loader"
  // and "$subclass Foo" yield models.
  for (const Case& c : cases) {
    EXPECT_EQ(brief(extract_symbols_php(c.text, "src/Ctl.php")), c.want) << c.what;
  }
}

TEST(ExtractSymbolsPhp, WindowCountsCodePointsNotBytes) {
  // Ideographic spaces (3 bytes each) between "function" and the name: with
  // five, "public" ends on the 20th character but far past the 20th byte.
  auto text = [](int spaces) {
    // The match starts at the blank after "x", so " function" takes 9 characters and each
    // ideographic space adds one: with five spaces, "public" spans characters 14..19.
    std::string s = "x function";
    for (int i = 0; i < spaces; ++i) s += "\u3000";
    return s + "publicX() {}\n";
  };
  EXPECT_EQ(brief(extract_symbols_php(text(5), "a.php")),
            (std::vector<Sym>{{"publicX", "use_case", "high", true, 0, 0}}));
  // With six spaces it would span 15..20 and leave the window.
  EXPECT_EQ(brief(extract_symbols_php(text(6), "a.php")),
            (std::vector<Sym>{{"publicX", "use_case", "high", false, 0, 0}}));
}

}  // namespace
}  // namespace codemap
