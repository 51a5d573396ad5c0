/*
 * Checks the Python and Go syntax-tree extractors against tables of small sources. It compares the
 * name, kind, export flag and start and end rows of each record, in order. The tables pin the
 * route-decorator distance, the refused Python names and the first-name-wins rule of the sink.
 * They also pin Go's upper-case export rule and which grammar each extractor needs.
 */
#include "syntaxmap/symbols_ast.h"
#include "syntaxmap/test_support.h"

namespace syntaxmap {
namespace {

using testing::built_grammars;

// The compared part of a record; the body hash is checked only in GroupedSpecsShareTheBodyHash.
struct Sym {
  std::string name;
  std::string type;
  bool exported;
  std::int64_t start;
  std::int64_t end;
  bool operator==(const Sym&) const = default;
};

// Lets gtest print a readable record on a mismatch.
std::ostream& operator<<(std::ostream& os, const Sym& s) {
  return os << "{" << s.name << ", " << s.type << ", " << s.exported << ", " << s.start << ", "
            << s.end << "}";
}

// Every record of both extractors has the confidence "high".
std::vector<Sym> brief(const std::vector<SymbolRecord>& records) {
  std::vector<Sym> out;
  for (const SymbolRecord& r : records) {
    // Confidence is checked per record here rather than in the compared part, so no table repeats
    // it.
    EXPECT_EQ(r.confidence, "high") << r.name;
    out.push_back({r.name, r.symbol_type, r.exported, r.line_start, r.line_end});
  }
  return out;
}

struct Case {
  const char* label;
  std::string text;
  std::vector<Sym> want;
  // Prints only the label, keeping long source texts out of failure output.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

std::string label_of(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

// n newlines, so text appended after them starts at row n, with rows counted from 0.
std::string rows(int n) { return std::string(static_cast<std::size_t>(n), '\n'); }

class PySymbols : public ::testing::TestWithParam<Case> {};

TEST_P(PySymbols, MatchesTheWorkedExample) {
  EXPECT_EQ(brief(extract_symbols_py_ast(GetParam().text, "app/f.py", built_grammars())),
            GetParam().want)
      << GetParam().text;
}

// A decorator at row 10 makes the definition at rows 10 to 13 a route. With five decorators the
// route one is at row 4, more than 3 rows from the start at row 0, so f is use_case. b at row 3 is
// within 3 rows of the route at row 0; at row 4 it is not. Decorator text in a string or comment
// counts. Only a leading "_" or "test_" is refused. A second save, and a class named like an
// earlier function, are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, PySymbols,
    ::testing::Values(
        Case{"empty", "", {}},
        Case{"route_decorator_row_10",
             rows(10) + "@router.post(\"/items\")\ndef create():\n    x = 1\n    return x\n",
             {{"create", "api_route", true, 10, 13}}},
        Case{"five_decorators_last_is_route",
             "@a\n@b\n@c\n@d\n@app.get(\"/\")\ndef f():\n    pass\n",
             {{"f", "use_case", true, 0, 6}}},
        Case{"three_rows_below_other_route",
             "@app.get(\"/\")\ndef a():\n    pass\ndef b():\n    pass\n",
             {{"a", "api_route", true, 0, 2}, {"b", "api_route", true, 3, 4}}},
        Case{"four_rows_below_other_route",
             "@app.get(\"/\")\ndef a():\n    pass\n\ndef b():\n    pass\n",
             {{"a", "api_route", true, 0, 2}, {"b", "use_case", true, 4, 5}}},
        Case{"case_and_blanks", "@APP.Get  (\"/\")\ndef f(): pass\n",
             {{"f", "api_route", true, 0, 1}}},
        Case{"not_route_decorators",
             "@app.route(\"/\")\ndef a(): pass\n\n\n\n@app.head(\"/\")\ndef b(): pass\n\n\n\n"
             "@api.get(\"/\")\ndef c(): pass\n",
             {{"a", "use_case", true, 0, 1}, {"b", "use_case", true, 5, 6},
              {"c", "use_case", true, 10, 11}}},
        Case{"decorator_text_in_string_and_comment",
             "X = '@blueprint.delete('\ndef a(): pass\n\n\n\n\n# @router.patch(\ndef b(): pass\n",
             {{"a", "api_route", true, 1, 1}, {"b", "api_route", true, 7, 7}}},
        Case{"refused_names",
             "class _Base:\n    def __init__(self): pass\ndef _private(): pass\ndef test_x(): pass\n"
             "def testLogin(): pass\nclass TestLogin: pass\n",
             {{"testLogin", "use_case", true, 4, 4}, {"TestLogin", "model", true, 5, 5}}},
        Case{"first_save_wins",
             "class A:\n    def save(self):\n        pass\nclass B:\n    def save(self):\n"
             "        pass\n",
             {{"A", "model", true, 0, 2}, {"save", "use_case", true, 1, 2},
              {"B", "model", true, 3, 5}}},
        Case{"decorated_class_starts_at_class",
             "@dataclass\nclass Point:\n    x: int\n", {{"Point", "model", true, 1, 2}}},
        Case{"decorated_function_starts_at_decorator",
             "@cache\n@wraps(f)\ndef g():\n    pass\n", {{"g", "use_case", true, 0, 3}}},
        Case{"nested_function_and_lambda",
             "def outer():\n    def inner():\n        pass\n    h = lambda: 1\n",
             {{"outer", "use_case", true, 0, 3}, {"inner", "use_case", true, 1, 2}}},
        Case{"async_def", "async def fetch():\n    pass\n", {{"fetch", "use_case", true, 0, 1}}},
        // A class named like an earlier function is dropped.
        Case{"class_named_like_function", "def Thing(): pass\nclass Thing: pass\n",
             {{"Thing", "use_case", true, 0, 0}}}),
    label_of);

TEST(PySymbols, NothingWithoutTheGrammars) {
  // With only the Go grammar, the Python extractor returns nothing.
  EXPECT_TRUE(extract_symbols_py_ast("def f(): pass\n", "f.py", testing::go_only()).empty());
}

class GoSymbols : public ::testing::TestWithParam<Case> {};

TEST_P(GoSymbols, MatchesTheWorkedExample) {
  EXPECT_EQ(brief(extract_symbols_go_ast(GetParam().text, "cmd/main.go", built_grammars())),
            GetParam().want)
      << GetParam().text;
}

// Go refuses no names: main, init and _hidden are recorded, only not exported. The sink drops a
// repeated init and a type named like an earlier function. A lower-case type is never recorded.
// Each spec of a grouped declaration takes the group's rows 1 to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, GoSymbols,
    ::testing::Values(
        Case{"empty", "", {}},
        Case{"functions",
             "package main\nfunc main() {}\nfunc Serve() {}\nfunc _hidden() {}\n",
             {{"main", "use_case", false, 1, 1}, {"Serve", "use_case", true, 2, 2},
              {"_hidden", "use_case", false, 3, 3}}},
        Case{"same_method_two_receivers",
             "package p\nfunc (s *Server) Start() {\n}\nfunc (c *Client) Start() {}\n",
             {{"Start", "use_case", true, 1, 2}}},
        Case{"types",
             "package p\ntype Config struct {\n\tA int\n}\ntype Store interface {\n\tGet()\n}\n"
             "type config struct{}\n",
             {{"Config", "model", true, 1, 3}, {"Store", "use_case", true, 4, 6}}},
        Case{"grouped_types_share_rows",
             "package p\ntype (\n\tA int\n\tB interface{}\n)\n",
             {{"A", "model", true, 1, 4}, {"B", "use_case", true, 1, 4}}},
        Case{"function_before_type_of_same_name",
             "package p\nfunc Config() {}\ntype Config struct{}\n",
             {{"Config", "use_case", true, 1, 1}}},
        Case{"repeated_init", "package p\nfunc init() {}\nfunc init() {}\n",
             {{"init", "use_case", false, 1, 1}}},
        Case{"non_latin_upper_case",
             "package p\nfunc Ωmega() {}\nfunc ωmega() {}\ntype Δelta int\n",
             {{"Ωmega", "use_case", true, 1, 1}, {"ωmega", "use_case", false, 2, 2},
              {"Δelta", "model", true, 3, 3}}},
        Case{"type_inside_function",
             "package p\nfunc f() {\n\ttype Local struct{}\n}\n",
             {{"f", "use_case", false, 1, 3}, {"Local", "model", true, 2, 2}}}),
    label_of);

TEST(GoSymbols, GroupedSpecsShareTheBodyHash) {
  auto got = extract_symbols_go_ast("package p\ntype (\n\tA int\n\tB interface{}\n)\n", "p.go",
                                    built_grammars());
  ASSERT_EQ(got.size(), 2u);
  // The rows are equal and the hash is taken from the lines between them, so the hashes match.
  EXPECT_EQ(got[0].body_hash, got[1].body_hash);
}

TEST(GoSymbols, NothingWithoutTheGoGrammarWhateverTheOthers) {
  // Every grammar except Go still yields nothing.
  EXPECT_TRUE(extract_symbols_go_ast("package p\nfunc F() {}\n", "p.go", testing::all_but_go())
                  .empty());
}

TEST(GoSymbols, OnlyTheGoGrammarIsNeeded) {
  // The Go grammar alone is enough to get the one record.
  EXPECT_EQ(extract_symbols_go_ast("package p\nfunc F() {}\n", "p.go", testing::go_only()).size(),
            1u);
}

}  // namespace
}  // namespace syntaxmap
