/*
 * Table-driven checks of _make_summary: each case gives content, path and extension together with
 * the exact expected summary. Two further tests pin the 250-character cut and counting in code
 * points rather than bytes.
 */
#include "codemap/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codemap {
namespace {

struct Case {
  std::string content;
  std::string path;
  std::string ext;
  std::string want;
};

TEST(Summary, WorkedExamples) {
  // The cases trace the lead fallbacks in order: a docstring, then the first long line (quotes
  // kept, comment marks dropped), then "Handles" with path words. They also trace the name list:
  // Python skips names with a leading underscore, six functions report five, and xaml puts the
  // x:Class segment first.
  const std::vector<Case> cases = {
      {"\"\"\"Auth helpers.\"\"\"\ndef login():\n    pass\ndef _hidden():\n    pass\nclass Store:\n    pass\n",
       "auth.py", ".py", "Auth helpers. Contains 2 functions/classes: login, Store."},
      // A quote inside the docstring stops it; the first line becomes the lead.
      {"\"\"\"It's the auth module.\"\"\"\n", "auth.py", ".py", "\"\"\"It's the auth module.\"\"\"."},
      {"\"\"\"Short\"\"\"\n", "pkg/short.py", ".py", "\"\"\"Short\"\"\"."},
      {"#!/usr/bin/env python3\n\"\"\"Helpers for the tool.\"\"\"\n", "tool.py", ".py",
       "!/usr/bin/env python3."},
      {"/**\n * Shared button\n * component\n */\n", "ui/button.ts", ".ts",
       "Shared button component."},
      {"// Package auth handles tokens.\npackage auth\n", "auth/auth.go", ".go",
       "Package auth handles tokens."},
      {"# Setup\n\nshort\n\ntiny\n", "docs/setup-guide.md", ".md", "Handles docs setup guide."},
      {"", "src/index.ts", ".ts", "Handles index."},
      {"", "src/main", "", "Handles main."},
      {"", "app/user_profile/edit-form.tsx", ".tsx", "Handles user profile edit form."},
      {"function a() {}\nfunction b() {}\nfunction c() {}\nfunction d() {}\nfunction e() {}\n"
       "function f() {}\n",
       "x.ts", ".ts", "function a() {}. Contains 5 functions/classes: a, b, c, d, ...."},
      {"class Store:\n    pass\n", "store.py", ".py", "class Store:. Contains 1 function: Store."},
      {"", "", ".py", ""},
      // Comment marks are removed once each, in order.
      {"## Title of the page\n", "t.md", ".md", "Title of the page."},
      {"# // note about things\n", "n.md", ".md", "// note about things."},
      {"#/xxxxxxxxxxxx\n", "x.md", ".md", "xxxxxxxxxxxx."},
      // Trailing periods collapse to one.
      {"Ends with dots here...\n", "e.md", ".md", "Ends with dots here."},
      // A comment of stars only falls back to the first long line.
      {"/** */\nconst value = computeSomething();\n", "v.js", ".js",
       "const value = computeSomething();."},
      {"<Window x:Class=\"Shop.Views.MainWindow\">\n<Button x:Name=\"Save\"/>\n", "w.xaml", ".xaml",
       "<Window x:Class=\"Shop.Views.MainWindow\">. Contains 2 functions/classes: MainWindow, Save."},
      {"namespace Shop { public record Order; interface IRepo {} }", "o.cs", ".cs",
       "namespace Shop { public record Order; interface IRepo {} }. Contains 2 functions/classes: "
       "Order, IRepo."},
  };
  for (const Case& c : cases) {
    // The streamed path and content name the failing case.
    EXPECT_EQ(_make_summary(c.content, c.path, c.ext), c.want) << c.path << ": " << c.content;
  }
}

TEST(Summary, CutsAt250Characters) {
  // 130 characters exceed the lead limit, so only 120 survive into the expected text.
  std::string lead(130, 'L');
  std::string content = "\"\"\"" + lead + "\"\"\"\n";
  // Five long names push the joined text past 250 characters; the fifth shows only as ", ...".
  for (int i = 0; i < 5; ++i) content += "def function_with_a_rather_long_name_" + std::to_string(i) + "():\n";
  std::string got = _make_summary(content, "m.py", ".py");
  std::string full = std::string(120, 'L') +
                     ". Contains 5 functions/classes: function_with_a_rather_long_name_0, "
                     "function_with_a_rather_long_name_1, function_with_a_rather_long_name_2, "
                     "function_with_a_rather_long_name_3, ....";
  // Guards the test itself: without this, the substr below would not exercise the cut.
  ASSERT_GT(full.size(), 250u);
  // The text is ASCII only, so the byte substr equals a 250-code-point cut.
  EXPECT_EQ(got, full.substr(0, 250));
}

TEST(Summary, CountsCharactersNotBytes) {
  // 130 two-byte characters: the lead keeps 120 characters (240 bytes).
  std::string word;
  // Each two-byte sequence is one character, so a cut counted in bytes would keep only 60 of them.
  for (int i = 0; i < 130; ++i) word += "\xC3\xA9";
  std::string got = _make_summary(word + "\n", "e.md", ".md");
  std::string want;
  for (int i = 0; i < 120; ++i) want += "\xC3\xA9";
  // Only the lead sentence appears because .md has no name patterns; the period follows the cut.
  EXPECT_EQ(got, want + ".");
}

}  // namespace
}  // namespace codemap
