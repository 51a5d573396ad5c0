/*
 * Table-driven checks of the three import extractors against built grammars: one parameterised
 * suite per language, plus a test of the grammar gates. brief first checks that every edge comes
 * from the given file. It then reduces the edges to ordered (to, rel) pairs, so the tables pin
 * order, duplicates and the exact spelling of each specifier.
 */
#include "syntaxmap/imports_ast.h"
#include "syntaxmap/test_support.h"

namespace syntaxmap {
namespace {

using testing::built_grammars;
using Edges = std::vector<std::pair<std::string, std::string>>;  // (to, rel)

// Fails the test for any edge whose from differs from the path passed in, then keeps only to and
// rel in the extractor's order.
Edges brief(const std::vector<Json>& edges, const std::string& from) {
  Edges out;
  for (const Json& e : edges) {
    EXPECT_EQ(e["from"], from);
    out.emplace_back(e["to"].get<std::string>(), e["rel"].get<std::string>());
  }
  return out;
}

const std::string kImp = "imports";
const std::string kReq = "requires";

struct Case {
  const char* label;
  const char* text;
  Edges want;
  // Left empty, the TypeScript suite parses the case as .ts.
  std::string ext = "";
  // Makes gtest print a failing case as its label.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
};

// Each label becomes the test name, so labels must be unique and made of test-name characters.
std::string label_of(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

class TsImports : public ::testing::TestWithParam<Case> {};

TEST_P(TsImports, MatchesTheWorkedExample) {
  const std::string ext = GetParam().ext.empty() ? ".ts" : GetParam().ext;
  EXPECT_EQ(brief(extract_imports_ts_ast(GetParam().text, "web/f", ext, built_grammars()), "web/f"),
            GetParam().want);
}

// Edges are not merged: twice keeps both m edges and require_empty keeps the empty specifier.
// Re-exports, dynamic import() and module.require add nothing, and tsx and jsx check that their
// extension picks a grammar that parses the JSX element.
INSTANTIATE_TEST_SUITE_P(
    Table, TsImports,
    ::testing::Values(
        Case{"empty", "", {}},
        Case{"default_then_side_effect", "import x from './a';\nimport \"./b\";\n",
             {{"./a", kImp}, {"./b", kImp}}},
        Case{"type_only", "import type { T } from './t';\n", {{"./t", kImp}}},
        Case{"reexports_and_dynamic",
             "export { y } from './c';\nexport * from './d';\nconst e = await import('./e');\n",
             {}},
        Case{"require_strings", "const m = require(\"a\", 'b');\n", {{"a", kReq}, {"b", kReq}}},
        Case{"require_non_strings", "require(name);\nrequire(`t`);\nrequire('a' + 'b');\n", {}},
        Case{"module_require", "module.require('m');\n", {}},
        Case{"require_empty", "require('');\n", {{"", kReq}}},
        Case{"twice", "import a from 'm';\nimport b from 'm';\n", {{"m", kImp}, {"m", kImp}}},
        Case{"require_nested_and_in_body",
             "function f() {\n  require('outer', require('inner'));\n}\n",
             {{"outer", kReq}, {"inner", kReq}}},
        Case{"multiline_braces", "import {\n  a,\n  b,\n} from './m';\n", {{"./m", kImp}}},
        Case{"minified", "import{a}from\"./m\";", {{"./m", kImp}}},
        Case{"tsx", "import React from 'react';\nconst A = () => <div/>;\n", {{"react", kImp}},
             ".tsx"},
        Case{"jsx", "import React from 'react';\nconst A = () => <div/>;\n", {{"react", kImp}},
             ".jsx"}),
    label_of);

class PyImports : public ::testing::TestWithParam<Case> {};

TEST_P(PyImports, MatchesTheWorkedExample) {
  EXPECT_EQ(brief(extract_imports_py_ast(GetParam().text, "app/f.py", built_grammars()),
                  "app/f.py"),
            GetParam().want);
}

// Relative modules keep their dots, an alias is cut at as, and __future__ imports give no edge;
// imports inside functions and conditions count because the whole tree is walked.
INSTANTIATE_TEST_SUITE_P(
    Table, PyImports,
    ::testing::Values(
        Case{"empty", "", {}},
        Case{"alias_then_plain", "import os.path as p, sys\n", {{"os.path", kImp}, {"sys", kImp}}},
        Case{"lone_dot", "from . import x\n", {{".", kImp}}},
        Case{"relative_two_dots", "from ..pkg.mod import a, b\n", {{"..pkg.mod", kImp}}},
        Case{"relative_one_dot", "from .models import User\n", {{".models", kImp}}},
        Case{"future", "from __future__ import annotations\n", {}},
        Case{"in_function_and_condition",
             "def f():\n    import json\nif X:\n    from a import b\n",
             {{"json", kImp}, {"a", kImp}}}),
    label_of);

class GoImports : public ::testing::TestWithParam<Case> {};

TEST_P(GoImports, MatchesTheWorkedExample) {
  EXPECT_EQ(brief(extract_imports_go_ast(GetParam().text, "main.go", built_grammars()), "main.go"),
            GetParam().want);
}

// A raw-string path and an empty path both give no edge, while aliased group entries keep only
// their path.
INSTANTIATE_TEST_SUITE_P(
    Table, GoImports,
    ::testing::Values(
        Case{"empty", "", {}},
        Case{"single", "package p\nimport \"fmt\"\n", {{"fmt", kImp}}},
        Case{"group_with_aliases",
             "package p\nimport (\n\tf \"fmt\"\n\t_ \"image/png\"\n\t. \"strings\"\n)\n",
             {{"fmt", kImp}, {"image/png", kImp}, {"strings", kImp}}},
        Case{"raw_string", "package p\nimport `fmt`\n", {}},
        Case{"empty_path", "package p\nimport \"\"\n", {}}),
    label_of);

// go_only switches off the TypeScript and Python extractors and all_but_go the Go one; the last
// check shows go_only still parses Go, so the empty results come from the gates and not from the
// input.
TEST(Imports, GatesFollowTheirGrammars) {
  EXPECT_TRUE(extract_imports_ts_ast("import x from 'a';", "f", ".ts", testing::go_only()).empty());
  EXPECT_TRUE(extract_imports_py_ast("import os\n", "f", testing::go_only()).empty());
  EXPECT_TRUE(extract_imports_go_ast("package p\nimport \"fmt\"\n", "f", testing::all_but_go())
                  .empty());
  EXPECT_EQ(extract_imports_go_ast("package p\nimport \"fmt\"\n", "f", testing::go_only()).size(),
            1u);
}

}  // namespace
}  // namespace syntaxmap
