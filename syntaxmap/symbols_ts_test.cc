/*
 * Checks extract_symbols_ts_ast against a table of small sources. Each case passes its text and
 * extension through syms, which flattens the returned records into Sym values in output order, and
 * the test compares that list with the expected one, so order, type, confidence, export flag and
 * zero-based rows all count. Separate tests cover missing grammars, the full JSON form of one
 * record, and a declaration without a name.
 */
#include "syntaxmap/symbols_ast.h"
#include "syntaxmap/test_support.h"

namespace syntaxmap {
namespace {

using testing::built_grammars;

// name, symbol_type, confidence, exported, line_start, line_end
struct Sym {
  std::string name;
  std::string type;
  std::string confidence;
  bool exported;
  std::int64_t start;
  std::int64_t end;
  bool operator==(const Sym&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sym& s) {
  return os << "{" << s.name << ", " << s.type << ", " << s.confidence << ", " << s.exported
            << ", " << s.start << ", " << s.end << "}";
}

// Builds the path src/f plus the extension and keeps the record order, so every case also checks
// the order in which symbols come out.
std::vector<Sym> syms(std::string_view text, const std::string& ext = ".ts") {
  std::vector<Sym> out;
  for (const SymbolRecord& r : extract_symbols_ts_ast(text, "src/f" + ext, ext, built_grammars())) {
    out.push_back({r.name, r.symbol_type, r.confidence, r.exported, r.line_start, r.line_end});
  }
  return out;
}

struct TsCase {
  const char* label;
  const char* text;
  std::vector<Sym> want;
  // Defaults to .ts; the extension is used both as the path suffix and to pick the grammar.
  std::string ext = ".ts";
  // Prints only the label, so a failing case is named rather than dumped in full.
  friend void PrintTo(const TsCase& c, std::ostream* os) { *os << c.label; }
};

class TsSymbols : public ::testing::TestWithParam<TsCase> {};

TEST_P(TsSymbols, MatchesTheWorkedExample) {
  EXPECT_EQ(syms(GetParam().text, GetParam().ext), GetParam().want) << GetParam().text;
}

// The rows show the rules at work: in declarators_take_statement_rows a and b both span rows 0 to
// 2 of their const statement, while c = 3 and the var line add nothing; in methods #secret is
// skipped and GET inside a class is use_case, not api_route; in first_name_wins the second
// constructor and the method save add nothing because those names were already added;
// direct_parent_only reports f as not exported.
INSTANTIATE_TEST_SUITE_P(
    Table, TsSymbols,
    ::testing::Values(
        TsCase{"exported_get", "export function GET() {}\n",
               {{"GET", "api_route", "high", true, 0, 0}}},
        TsCase{"exported_const_post_async_arrow", "export const POST = async (req) => {\n};\n",
               {{"POST", "api_route", "high", true, 0, 1}}},
        TsCase{"get_not_exported", "function GET() {}\n",
               {{"GET", "api_route", "high", false, 0, 0}}},
        TsCase{"hook_and_utilities",
               "function useAuth() {}\nfunction user() {}\nfunction use() {}\n",
               {{"useAuth", "hook", "high", false, 0, 0},
                {"user", "utility", "medium", false, 1, 1},
                {"use", "utility", "medium", false, 2, 2}}},
        TsCase{"exported_use_cases",
               "export function Button() {}\nexport function handleLogin() {}\n",
               {{"Button", "use_case", "medium", true, 0, 0},
                {"handleLogin", "use_case", "high", true, 1, 1}}},
        TsCase{"generator", "export function* gen() {}\n",
               {{"gen", "use_case", "high", true, 0, 0}}},
        TsCase{"declarators_take_statement_rows",
               "const a = () => 1,\n  b = async () => 2,\n  c = 3;\nvar v = () => 1;\n",
               {{"a", "utility", "medium", false, 0, 2}, {"b", "utility", "medium", false, 0, 2}}},
        TsCase{"exported_const_rows_4_to_9",
               "// 0\n// 1\n// 2\n// 3\nexport const x = () => {\n  a();\n  b();\n  c();\n  "
               "d();\n};\n",
               {{"x", "use_case", "high", true, 4, 9}}},
        TsCase{"models",
               "export class Store {}\nexport interface Props {}\ntype Id = string;\nenum Color "
               "{ Red }\n",
               {{"Store", "model", "high", true, 0, 0},
                {"Props", "model", "high", true, 1, 1},
                {"Id", "model", "high", false, 2, 2},
                {"Color", "model", "high", false, 3, 3}}},
        TsCase{"methods",
               "class V {\n  render() {}\n  #secret() {}\n  GET() {}\n}\n",
               {{"V", "model", "high", false, 0, 4},
                {"render", "use_case", "medium", false, 1, 1},
                {"GET", "use_case", "medium", false, 3, 3}}},
        TsCase{"first_name_wins",
               "class A {\n  constructor() {}\n}\nclass B {\n  constructor() {}\n}\nfunction "
               "save() {}\nclass C {\n  save() {}\n}\n",
               {{"A", "model", "high", false, 0, 2},
                {"constructor", "use_case", "medium", false, 1, 1},
                {"B", "model", "high", false, 3, 5},
                {"save", "utility", "medium", false, 6, 6},
                {"C", "model", "high", false, 7, 9}}},
        TsCase{"inner_arrow_after_enclosing",
               "function outer() {\n  const inner = () => 1;\n}\n",
               {{"outer", "utility", "medium", false, 0, 2},
                {"inner", "utility", "medium", false, 1, 1}}},
        // Only the direct parent decides: an exported namespace does not
        // export what it holds.
        TsCase{"direct_parent_only",
               "export namespace N {\n  function f() {}\n}\n",
               {{"f", "utility", "medium", false, 1, 1}}},
        TsCase{"function_expression_type_not_listed", "const f = function () {};\n", {}},
        TsCase{"jsx_uses_javascript", "interface Props {}\nfunction App() {}\n",
               {{"App", "utility", "medium", false, 1, 1}}, ".jsx"},
        TsCase{"js_uses_javascript", "interface Props {}\nfunction App() {}\n",
               {{"App", "utility", "medium", false, 1, 1}}, ".js"},
        TsCase{"other_extension_uses_typescript", "interface Props {}\n",
               {{"Props", "model", "high", false, 0, 0}}, ".mts"},
        TsCase{"tsx_uses_tsx",
               "interface Props {}\nexport const App = (p: Props) => <div>{p.x}</div>;\n",
               {{"Props", "model", "high", false, 0, 0}, {"App", "use_case", "medium", true, 1, 1}},
               ".tsx"},
        TsCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<TsCase>& info) { return info.param.label; });

// Both an empty Grammars and go_only() give an empty list for TypeScript text.
TEST(TsSymbols, NothingWithoutTheGrammars) {
  EXPECT_TRUE(extract_symbols_ts_ast("export function GET() {}\n", "f.ts", ".ts", Grammars{}).empty());
  EXPECT_TRUE(
      extract_symbols_ts_ast("export function GET() {}\n", "f.ts", ".ts", testing::go_only())
          .empty());
}

TEST(TsSymbols, RecordCarriesIdHashAndKeywords) {
  const std::string text = "// lead\nexport async function loadJSONFile() {\n  return 1;\n}\n";
  std::vector<SymbolRecord> got = extract_symbols_ts_ast(text, "src/io.ts", ".ts", built_grammars());
  ASSERT_EQ(got.size(), 1u);
  // The id is the path, two colons and the name; line_start is 1 because the lead comment fills
  // row 0; keywords hold the lowercased name followed by its parts split at case changes, with
  // JSON kept as one word.
  EXPECT_EQ(dump_json(got[0].to_json(), korvane::Layout::OneLine),
            R"({"id": "src/io.ts::loadJSONFile", "name": "loadJSONFile", "symbol_type": "use_case", )"
            R"("line_start": 1, "line_end": 3, "body_hash": "79112f59", )"
            R"("confidence": "high", "exported": true, )"
            R"("keywords": ["loadjsonfile", "load", "json", "file"]})");
}

TEST(TsSymbols, BrokenDeclarationWithoutNameAddsNothingAndWalksOn) {
  // The function has no name, so add_named_function adds nothing, yet the walk still reaches the
  // arrow inside; only the absence of empty names and the presence of inner are checked, not the
  // full list.
  std::vector<Sym> got = syms("function (a) {\n  const inner = () => 1;\n}\n");
  for (const Sym& s : got) EXPECT_FALSE(s.name.empty());
  EXPECT_NE(std::find(got.begin(), got.end(), Sym{"inner", "utility", "medium", false, 1, 1}),
            got.end());
}

}  // namespace
}  // namespace syntaxmap
