// Inputs far outside what a scan hands the extractors (which cut files to
// 24000 characters), as a program binding the library may pass them: they
// must neither crash nor lose matches.
#include "codemap/symbols.h"

#include <gtest/gtest.h>

#include <string>

namespace codemap {
namespace {

TEST(SymbolsPathological, SingleLineOf300000BytesKeepsEveryMatch) {
  // C#: one line of methods, each with its own name.
  std::string cs;
  int methods = 0;
  while (cs.size() < 300000) cs += "public void M" + std::to_string(methods++) + "() { } ";
  const auto cs_recs = extract_symbols_cs(cs, "big.cs");
  ASSERT_EQ(cs_recs.size(), static_cast<std::size_t>(methods));
  EXPECT_EQ(cs_recs.back().name, "M" + std::to_string(methods - 1));
  EXPECT_EQ(cs_recs.back().line_end, 0);

  // PHP: one line of functions; the match begins at the blank before each.
  std::string php = "<?php";
  int functions = 0;
  while (php.size() < 300000) php += " function f" + std::to_string(functions++) + "() {}";
  EXPECT_EQ(extract_symbols_php(php, "big.php").size(), static_cast<std::size_t>(functions));

  // TypeScript: an unclosed parameter list runs to the end of the text.
  std::string ts = "export const x = (" + std::string(300000, 'a') + "\nexport function after() {}\n";
  const auto ts_recs = extract_symbols_ts(ts, "big.ts");
  ASSERT_EQ(ts_recs.size(), 1u);
  EXPECT_EQ(ts_recs[0].name, "after");
  EXPECT_EQ(ts_recs[0].line_start, 1);

  // Python: a parameter list of 100,000 names on the def line.
  std::string py = "def wide(";
  for (int i = 0; i < 100000; ++i) py += "a, ";
  py += "):\n    pass\n";
  const auto py_recs = extract_symbols_py(py, "big.py");
  ASSERT_EQ(py_recs.size(), 1u);
  EXPECT_EQ(py_recs[0].line_end, 1);
}

TEST(SymbolsPathological, DeeplyNestedBraces) {
  const std::string ts = "export function deep() " + std::string(100000, '{') + "\n" +
                         std::string(100000, '}') + "\nexport function next() {}\n";
  const auto recs = extract_symbols_ts(ts, "deep.ts");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].line_end, 1);
  EXPECT_EQ(recs[1].line_start, 2);
}

TEST(SymbolsPathological, TenThousandDecorators) {
  std::string stacked;
  for (int i = 0; i < 10000; ++i) stacked += "@app.get('/x')\n";
  stacked += "def handler():\n    pass\n";
  const auto one = extract_symbols_py(stacked, "s.py");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].symbol_type, "api_route");
  EXPECT_EQ(one[0].line_start, 10000);

  std::string routes;
  for (int i = 0; i < 10000; ++i) {
    routes += "@router.post('/p')\ndef h" + std::to_string(i) + "():\n    pass\n";
  }
  const auto many = extract_symbols_py(routes, "r.py");
  ASSERT_EQ(many.size(), 10000u);
  for (const auto& r : many) ASSERT_EQ(r.symbol_type, "api_route") << r.name;
  EXPECT_EQ(many.back().line_start, 3 * 9999 + 1);
  EXPECT_EQ(many.back().line_end, 3 * 9999 + 2);
}

}  // namespace
}  // namespace codemap
