/*
 * Checks the Python extractor with table rows compared as reduced records, and one test on a form
 * feed, which the line splitter treats as a line break while the match line number counts only
 * "\n". A function is a route handler when a route decorator lies within three lines of it, before
 * or after.
 */
#include "codemap/symbols.h"

#include "codemap/symbols_testing.h"

#include <gtest/gtest.h>

namespace codemap {
namespace {

using testing::brief;
using testing::Case;
using testing::Sym;


TEST(ExtractSymbolsPy, FindsTopLevelFunctionsAndClasses) {
  const Case cases[] = {
      {"empty text", "", {}},
      {"nothing at top level", "x = 1\n    def indented():\n        pass\n", {}},
      {"decorator three lines above, then four lines above",
       "@app.get(\"/a\")\n"
       "# note\n"
       "# note\n"
       "def handler_a():\n"
       "    return 1\n"
       "\n"
       "\n"
       "\n"
       "@router.post(\"/b\")\n"
       "# x\n"
       "# x\n"
       "# x\n"
       "def handler_b():\n"
       "    return 2\n",
       {{"handler_a", "api_route", "high", true, 3, 4},
        {"handler_b", "use_case", "high", true, 12, 13}}},
      {"a function up to three lines above a decorator is a route too",
       "def helper():\n    return 1\n\n@app.post('/x')\ndef create():\n    pass\n",
       {{"helper", "api_route", "high", true, 0, 1}, {"create", "api_route", "high", true, 4, 5}}},
      {"capitals and blanks before the parenthesis count",
       "@APP.GET ('/x')\ndef a():\n    pass\n", {{"a", "api_route", "high", true, 1, 2}}},
      {"other methods or objects do not count",
       "@app.head('/x')\ndef b():\n    pass\n\n\n\n\n@api.get('/y')\ndef c():\n    pass\n",
       {{"b", "use_case", "high", true, 1, 2}, {"c", "use_case", "high", true, 8, 9}}},
      {"a decorator in a comment counts",
       "# @router.delete('/x')\ndef d():\n    pass\n", {{"d", "api_route", "high", true, 1, 2}}},
      {"a decorated method near a top-level function counts",
       "class Svc:\n    @app.get(\"/m\")\n    def m(self):\n        pass\ndef top():\n    pass\n",
       {{"top", "api_route", "high", true, 4, 5}, {"Svc", "model", "high", true, 0, 3}}},
      {"private and test functions are left out; the prefix test is exact",
       "def _private():\n    pass\n"
       "def __dunder__():\n    pass\n"
       "def test_x():\n    pass\n"
       "def testing():\n    pass\n"
       "def Test_y():\n    pass\n"
       "async def fetch():\n    pass\n",
       {{"testing", "use_case", "high", true, 6, 7},
        {"Test_y", "use_case", "high", true, 8, 9},
        {"fetch", "use_case", "high", true, 10, 11}}},
      {"a function beats a class of the same name",
       "class Thing:\n    pass\ndef Thing():\n    pass\n",
       {{"Thing", "use_case", "high", true, 2, 3}}},
      {"the first definition wins even beside a decorator",
       "def dup():\n    return 1\n\n\n\n@app.get('/d')\ndef dup():\n    return 2\n",
       {{"dup", "use_case", "high", true, 0, 1}}},
      {"classes are kept whatever their names",
       "class _Hidden:\n    pass\nclass test_Case(Base):\n    pass\n",
       {{"_Hidden", "model", "high", false, 0, 1}, {"test_Case", "model", "high", true, 2, 3}}},
      {"the parenthesis may stand on the next line",
       "def long_name\n(a, b):\n    pass\n", {{"long_name", "use_case", "high", true, 0, 2}}},
      {"a form feed before def on its line hides it", "\fdef hidden():\n    pass\n", {}},
  };
  // _Hidden is kept as a model but not exported, since only names not starting with "_" are
  // exported.
  for (const Case& c : cases) {
    EXPECT_EQ(brief(extract_symbols_py(c.text, "app/views.py")), c.want) << c.what;
  }
}

TEST(ExtractSymbolsPy, FormFeedLineMakesTheLineNumberLagTheSplitLines) {
  // Lines: "", "", "def shown():", "    pass". The "\n" count puts the match on
  // line 1, an empty line, so the block ends at once on the next "def".
  const auto recs = extract_symbols_py("\f\ndef shown():\n    pass\n", "m.py");
  ASSERT_EQ(brief(recs), (std::vector<Sym>{{"shown", "use_case", "high", true, 1, 1}}));
  // This is the same hash the BodyHash test expects for the empty text.
  EXPECT_EQ(recs[0].body_hash, "d41d8cd9");
  // The id joins the file path and the name with "::".
  EXPECT_EQ(recs[0].id, "m.py::shown");
}

}  // namespace
}  // namespace codemap
