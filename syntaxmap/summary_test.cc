/*
 * Pins exact summary strings through one parameterized table, plus two direct tests of the final
 * cut. Each row goes through _make_summary and must match in full. The rows record each fallback
 * in turn: docstring or block comment, then first long line, then the path, then nothing.
 */
#include "syntaxmap/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace syntaxmap {
namespace {

// One row: the label becomes the test name, path, ext and content are the inputs, and summary is
// the full expected string.
struct SummaryCase {
  const char* label;
  std::string path;
  std::string ext;
  std::string content;
  std::string summary;
};

class SummaryTable : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTable, Summary) {
  const SummaryCase& c = GetParam();
  // Whole-string equality, so a changed blank, dot or cut point fails the row.
  EXPECT_EQ(_make_summary(c.content, c.path, c.ext), c.summary);
}

// 130 code points on one line: 119 letters, a blank, then 10 more. The 120-point lead cut ends
// just after the blank, which stays in front of the added dot.
const std::string kLong120 = std::string(119, 'a') + " " + std::string(10, 'b');

// Traces: in the login row the docstring gives the description. "_check" is skipped and the
// indented "nested" does not match, leaving three names. The JSON row's short lines give no
// description, so the path gives "config app settings". The Go row gets no name scan, so only its
// first long line shows. The TS comment loses its stars.
INSTANTIATE_TEST_SUITE_P(
    Examples, SummaryTable,
    ::testing::Values(
        SummaryCase{"python_docstring_and_names", "src/auth/login_handler.py", ".py",
                    "\"\"\"Login flow for users.\"\"\"\n\ndef login():\n    pass\n\n"
                    "def logout():\n    pass\n\ndef _check():\n    pass\n\nclass Account:\n"
                    "    def nested(self):\n        pass\n",
                    "Login flow for users. Contains 3 functions/classes: login, logout, Account."},
        SummaryCase{"short_lines_give_the_path", "config/app-settings.json", ".json",
                    "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n", "Handles config app settings."},
        SummaryCase{"go_package_clause", "cmd/server/main.go", ".go",
                    "package main\n\nfunc main() {}\n", "package main."},
        SummaryCase{"ts_block_comment", "web/src/util.ts", ".ts",
                    "/** Date helpers */\nexport function formatDate(d) {}\n",
                    "Date helpers. Contains 1 function: formatDate."}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return info.param.label; });

// The shebang defeats the start-anchored docstring, so its line is taken without the "#". A quote
// inside, a 5-character body and a 201-character body also fail the docstring pattern, so the raw
// line is taken. The last is cut to 120 code points: "'''" plus 117 x. Ten characters is the
// shortest line taken, and only the first five lines are looked at. five_names reports five of six
// distinct names. "helper" is found inside "myfunction helper".
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SummaryTable,
    ::testing::Values(
        SummaryCase{"shebang_before_docstring", "tool.py", ".py",
                    "#!/usr/bin/env python3\n\"\"\"Tool docs here.\"\"\"\n",
                    "!/usr/bin/env python3."},
        SummaryCase{"docstring_with_apostrophe", "m.py", ".py",
                    "\"\"\"It's the module.\"\"\"\n", "\"\"\"It's the module.\"\"\"."},
        SummaryCase{"docstring_too_short_line_taken", "m.py", ".py", "\"\"\"Hello\"\"\"\n",
                    "\"\"\"Hello\"\"\"."},
        SummaryCase{"docstring_too_long", "m.py", ".py",
                    "'''" + std::string(201, 'x') + "'''\n", "'''" + std::string(117, 'x') + "."},
        SummaryCase{"mixed_closing_quotes", "m.py", ".py", "\"\"\"Mixed closers ok'''\n",
                    "Mixed closers ok."},
        SummaryCase{"docstring_after_white_space", "m.py", ".py",
                    "  \n\"\"\"Indented   start\n  ok\"\"\"\n", "Indented start ok."},
        SummaryCase{"fallback_ten_characters", "d/x.md", ".md", "abcdefghij\n", "abcdefghij."},
        SummaryCase{"fallback_nine_characters", "d/x.md", ".md", "abcdefghi\n", "Handles d x."},
        SummaryCase{"hash_then_slashes", "n.md", ".md", "#// heading text\n", "heading text."},
        SummaryCase{"slashes_then_hash", "n.md", ".md", "//# heading text\n",
                    "# heading text."},
        SummaryCase{"only_the_first_five_lines", "d/y.md", ".md",
                    "a\nb\nc\nd\ne\nlong enough line\n", "Handles d y."},
        SummaryCase{"ts_import_line", "a/b.ts", ".ts", "import x from './y';\n",
                    "import x from './y';."},
        SummaryCase{"ts_comment_not_at_start", "a/b.ts", ".ts",
                    "const a = 1;\n/** Late comment */\n", "const a = 1;."},
        SummaryCase{"ts_comment_stars_removed", "a/b.js", ".js",
                    "\n/*\n * Cart *state*\n * helpers\n */\n", "Cart state helpers."},
        SummaryCase{"blank_comment_falls_back", "a/b.jsx", ".jsx", "/* */\nrender the cart\n",
                    "render the cart."},
        SummaryCase{"cut_at_120_keeps_a_blank", "m.md", ".md", kLong120 + "\n",
                    std::string(119, 'a') + " ."},
        SummaryCase{"trailing_dots_dropped", "m.md", ".md", "Loading things now...\n",
                    "Loading things now."},
        SummaryCase{"five_names", "p.py", ".py",
                    "def one():\n  pass\ndef two():\n  pass\nclass three:\n  pass\n"
                    "async def four():\n  pass\ndef five():\n  pass\ndef six():\n  pass\n"
                    "def one():\n  pass\n",
                    "def one():. Contains 5 functions/classes: one, two, three, four, ...."},
        SummaryCase{"ts_names_anywhere", "w/t.ts", ".ts",
                    "// calls myfunction helper\nclass A {}\nexport async function b() {}\n",
                    "calls myfunction helper. Contains 3 functions/classes: helper, A, b."},
        SummaryCase{"names_only_for_code", "w/t.go", ".go", "x\nclass A\n",
                    "Handles w t."},
        SummaryCase{"src_index_without_extension", "src/index", ".md", "", "Handles index."},
        SummaryCase{"path_outside_root", "../x.py", ".py", "", "Handles .. x."},
        SummaryCase{"only_the_last_extension_goes", "api/user.service.ts", ".ts", "",
                    "Handles api user.service."},
        SummaryCase{"underscores_before_extension", "tests/my_module.test.py", ".py", "",
                    "Handles tests my module.test."},
        SummaryCase{"backslash_separators", "pkg\\billing\\invoice_total.go", ".go", "",
                    "Handles billing invoice total."},
        SummaryCase{"ignored_parts_keep_their_case", "Src/App/Main", ".md", "",
                    "Handles Main."},
        SummaryCase{"empty_content_and_path", "", ".py", "", ""}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return info.param.label; });

// The 150-character docstring is cut to 120. Five names of 35 characters give four printed plus ",
// ...". The joined text passes 250, and the result is its first 250 characters; all are ASCII
// here, so characters equal bytes.
TEST(Summary, CutToExactly250Characters) {
  std::string content = "\"\"\"" + std::string(150, 'd') + "\"\"\"\n";
  for (const char* n : {"alpha", "beta", "gamma", "delta", "epsilon"}) {
    content += "def " + std::string(n) + std::string(30, 'x') + "():\n  pass\n";
  }
  const std::string summary = _make_summary(content, "a.py", ".py");
  const std::string x(30, 'x');
  const std::string whole = std::string(120, 'd') + ". Contains 5 functions/classes: alpha" + x +
                            ", beta" + x + ", gamma" + x + ", delta" + x + ", ....";
  ASSERT_GT(whole.size(), 250u);
  EXPECT_EQ(summary, whole.substr(0, 250));
}

TEST(Summary, CountsCharactersNotBytes) {
  // Each é takes two bytes, so the line is 134 code points but 136 bytes.
  const std::string line = "\xc3\xa9t\xc3\xa9 " + std::string(130, 'x');  // "été xxx..."
  const std::string summary = _make_summary(line + "\n", "a.md", ".md");
  // A code-point cut at 120 keeps "été " and 116 x; a byte cut would keep two fewer x.
  EXPECT_EQ(summary, "\xc3\xa9t\xc3\xa9 " + std::string(116, 'x') + ".");
}

}  // namespace
}  // namespace syntaxmap
