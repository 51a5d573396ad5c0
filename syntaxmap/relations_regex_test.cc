/*
 * Pins down what the five patterns find and miss on short texts. Each case lists the (to, rel)
 * pairs expected for file "f", in pattern order rather than text order. Misses are listed as cases
 * too, so a change to a pattern shows up as a changed expectation.
 */
#include "syntaxmap/relations_regex.h"

#include <gtest/gtest.h>

namespace syntaxmap {
namespace {

using Edges = std::vector<std::pair<std::string, std::string>>;  // (to, rel)

Edges edges_of(std::string_view text) {
  Edges out;
  // Every edge must start at the given file id, so only the target and the relation are compared.
  for (const Json& e : _parse_relations_regex("f", text)) {
    EXPECT_EQ(e["from"], "f");
    out.emplace_back(e["to"].get<std::string>(), e["rel"].get<std::string>());
  }
  return out;
}

const std::string kImp = "imports";
const std::string kReq = "requires";

struct RegexCase {
  const char* label;
  const char* text;
  Edges want;
  // When a case fails, gtest prints its label rather than its fields.
  friend void PrintTo(const RegexCase& c, std::ostream* os) { *os << c.label; }
};

class RelationsRegex : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RelationsRegex, FindsTheEdgesOfEachPatternInOrder) {
  EXPECT_EQ(edges_of(GetParam().text), GetParam().want) << GetParam().text;
}

// Several cases draw on two patterns: default_import gets "./a" from pattern 2 and "x" from
// pattern 4. Pattern 4's class of letters, digits, underscores and dots ends a name at a blank or
// comma, which drops "b" in python_two_modules and takes the alias "f" in go_alias. Patterns 1, 2
// and 4 need a blank after import, so minified, important and dynamic_no_blank find nothing.
// require must be followed at once by a quote and at least one character, which rules out
// require_blanks and require_empty.
INSTANTIATE_TEST_SUITE_P(
    Table, RelationsRegex,
    ::testing::Values(
        RegexCase{"empty", "", {}},
        RegexCase{"default_import", "import x from \"./a\";\n", {{"./a", kImp}, {"x", kImp}}},
        RegexCase{"type_only_import", "import type { T } from './t';\n",
                  {{"./t", kImp}, {"type", kImp}}},
        RegexCase{"named_import_single_quotes", "import { a } from './b';\n", {{"./b", kImp}}},
        RegexCase{"side_effect_double", "import \"./s.css\";\n", {{"./s.css", kImp}}},
        RegexCase{"side_effect_single", "import './s.css';\n", {}},
        RegexCase{"braces_over_lines", "import {\n  a,\n  b,\n} from './m';\n", {}},
        RegexCase{"minified", "import{a}from\"./m\";", {}},
        RegexCase{"require_two_args", "require(\"a\", \"b\");\n", {}},
        RegexCase{"require_blanks", "require( \"a\" );\n", {}},
        RegexCase{"require_empty", "require(\"\");\n", {}},
        RegexCase{"require_plain", "const a = require('a');\n", {{"a", kReq}}},
        RegexCase{"module_require", "module.require(\"m\");\n", {{"m", kReq}}},
        RegexCase{"python_two_modules", "import a, b\n", {{"a", kImp}}},
        RegexCase{"python_future", "from __future__ import annotations\n",
                  {{"__future__", kImp}}},
        RegexCase{"go_single", "import \"fmt\"\n", {{"fmt", kImp}}},
        RegexCase{"go_group", "import (\n\t\"fmt\"\n\t\"os\"\n)\n", {{"fmt", kImp}}},
        RegexCase{"go_group_alias_first", "import (\n\tf \"fmt\"\n\t\"os\"\n)\n", {}},
        RegexCase{"go_alias", "import f \"fmt\"\n", {{"f", kImp}}},
        RegexCase{"comment", "// import \"x\"\n", {{"x", kImp}}},
        RegexCase{"python_alias_then_from",
                  "import os.path as p\n\nfrom .models import User\n",
                  {{"os.path", kImp}, {".models", kImp}}},
        RegexCase{"python_lone_dot", "from . import x\n", {{".", kImp}}},
        RegexCase{"indented_python", "def f():\n    import json\n", {{"json", kImp}}},
        RegexCase{"prose", "from here import the rest\n", {{"here", kImp}}},
        RegexCase{"swift", "import UIKit\n", {{"UIKit", kImp}}},
        RegexCase{"important", "important words\n", {}},
        RegexCase{"dynamic_no_blank", "const m = import(\"./e\");\n", {}},
        RegexCase{"dynamic_blank", "const m = import (\"./e\");\n", {{"./e", kImp}}},
        RegexCase{"twice", "import os\nimport os\n", {{"os", kImp}, {"os", kImp}}},
        // Pattern order, not text order: pattern 1 edges first.
        RegexCase{"pattern_order", "import x from 'b';\nimport \"a\";\n",
                  {{"a", kImp}, {"b", kImp}, {"x", kImp}}},
        // Mixed quotes are allowed on each side of pattern 2 and 3.
        RegexCase{"mixed_quotes", "import x from 'm\";\nrequire(\"r');\n",
                  {{"m", kImp}, {"r", kReq}, {"x", kImp}}}),
    [](const ::testing::TestParamInfo<RegexCase>& info) { return info.param.label; });

}  // namespace
}  // namespace syntaxmap
