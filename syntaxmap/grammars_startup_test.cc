// Start-up states, end to end: the probe runs the program start-up in a copied
// install tree whose grammars/ folder has files removed or swapped.
#include "common/testing_descriptors.h"
#include "syntaxmap/test_support.h"

#include <cstdio>
#include <functional>

namespace syntaxmap {
namespace {

using testing::InstallTree;

constexpr const char* kWarn = "[warn] tree-sitter not available, falling back to regex: ";

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

struct StartupCase {
  const char* label;
  std::function<void(const InstallTree&)> layout;
  bool warns;
  const char* failure_mentions;  // a word the warning's failure text holds
  bool ast_available;
  bool go;
  friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }
};

class StartupStates : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupStates, SetsAvailabilityAndWarnsOnlyForTheFirstFour) {
  const StartupCase& c = GetParam();
  InstallTree tree;
  c.layout(tree);
  testing::RunResult r = tree.run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  std::size_t first_state_line = 0;
  if (c.warns) {
    ASSERT_GE(lines.size(), 1u);
    // The warning is the very first line, the prefix byte for byte.
    EXPECT_EQ(lines[0].rfind(kWarn, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string(kWarn).size());
    EXPECT_NE(lines[0].find(c.failure_mentions), std::string::npos) << lines[0];
    first_state_line = 1;
  }
  ASSERT_GE(lines.size(), first_state_line + 2);
  EXPECT_EQ(lines[first_state_line],
            std::string("ast_available=") + (c.ast_available ? "true" : "false"));
  EXPECT_EQ(lines[first_state_line + 1], std::string("go=") + (c.go ? "true" : "false"));
  for (const std::string& line : lines) {
    if (&line != &lines[0]) {
      EXPECT_EQ(line.find("[warn]"), std::string::npos) << "one warning only";
    }
  }
}

const auto nothing = [](const InstallTree&) {};

INSTANTIATE_TEST_SUITE_P(
    Layouts, StartupStates,
    ::testing::Values(
        StartupCase{"all", nothing, false, "", true, true},
        StartupCase{"no_go",
                    [](const InstallTree& t) { t.remove_grammar(kGoLibrary); }, false, "", true,
                    false},
        StartupCase{"no_javascript",
                    [](const InstallTree& t) { t.remove_grammar(kJavascriptLibrary); }, true,
                    "libtree-sitter-javascript.so", false, true},
        StartupCase{"no_typescript",
                    [](const InstallTree& t) { t.remove_grammar(kTypescriptLibrary); }, true,
                    "libtree-sitter-typescript.so", false, true},
        StartupCase{"no_tsx", [](const InstallTree& t) { t.remove_grammar(kTsxLibrary); }, true,
                    "libtree-sitter-tsx.so", false, true},
        StartupCase{"no_python",
                    [](const InstallTree& t) { t.remove_grammar(kPythonLibrary); }, true,
                    "libtree-sitter-python.so", false, true},
        StartupCase{"no_python_no_go",
                    [](const InstallTree& t) {
                      t.remove_grammar(kPythonLibrary);
                      t.remove_grammar(kGoLibrary);
                    },
                    true, "libtree-sitter-python.so", false, false},
        // The first failure in loading order is the one reported.
        StartupCase{"no_javascript_no_python",
                    [](const InstallTree& t) {
                      t.remove_grammar(kJavascriptLibrary);
                      t.remove_grammar(kPythonLibrary);
                    },
                    true, "libtree-sitter-javascript.so", false, true},
        StartupCase{"javascript_version_refused",
                    [](const InstallTree& t) {
                      t.replace_grammar(kJavascriptLibrary,
                                        "libstandin_grammar_bad_version.so");
                    },
                    true, "version 99", false, true},
        StartupCase{"python_without_entry_point",
                    [](const InstallTree& t) {
                      t.replace_grammar(kPythonLibrary, "libstandin_grammar_no_entry.so");
                    },
                    true, "tree_sitter_python", false, true},
        StartupCase{"go_without_entry_point_is_silent",
                    [](const InstallTree& t) {
                      t.replace_grammar(kGoLibrary, "libstandin_grammar_no_entry.so");
                    },
                    false, "", true, false},
        StartupCase{"go_refused_is_silent",
                    [](const InstallTree& t) {
                      t.replace_grammar(kGoLibrary, "libstandin_grammar_bad_version.so");
                    },
                    false, "", true, false},
        StartupCase{"no_grammar_folder",
                    [](const InstallTree& t) { t.remove_grammar_dir(); }, true,
                    "libtree-sitter-typescript.so", false, false}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.label; });

TEST(Startup, CopiedProgramLoadsItsOwnLibrary) {
  InstallTree tree;
  std::string cmd = "env -u LD_LIBRARY_PATH ldd " + tree.program();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  EXPECT_NE(out.find(tree.dir() + "/libsyntaxmap.so"), std::string::npos) << out;
}

TEST(Startup, SetsOnlyTheCharacterTypeLocale) {
  InstallTree tree;
  testing::RunResult r = tree.run({});
  EXPECT_NE(r.out.find("lc_ctype=C.UTF-8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lc_numeric=C\n"), std::string::npos) << r.out;
}

// The external scanners decide automatic semicolons with iswspace: only under
// a UTF-8 character-type locale is U+3000 before the line feed white space,
// so the first statement ends there and the function after it is found. In
// the "C" locale the same text parses into an error that swallows it.
TEST(Startup, GrammarScannersSeeUnicodeWhiteSpace) {
  InstallTree tree;
  testing::TempDir src;
  const std::string text = "let f = () => 1\xe3\x80\x80\nexport function g() {}\n";
  testing::RunResult r = tree.run({src.write("a.ts", text), src.write("a.js", text)});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"a.ts", "a.js"}) {
    const std::size_t at = r.out.find(std::string("{\"file\": \"") + file + "\"");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    for (const char* name : {"\"name\": \"f\"", "\"name\": \"g\""}) {
      EXPECT_NE(line.find(name), std::string::npos) << file << " lacks " << name << ": " << line;
    }
  }
}

// A grammar library that cannot be opened for want of descriptors is no
// missing grammar: the load fails, rather than fall back to the regex scan
// and give a graph of another kind.
TEST(Startup, NoDescriptorForAGrammarIsAnErrorNotAFallback) {
  if (!korvane::testing::kTableCanBeFilled) {
    GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  }
  InstallTree tree;
  const std::string got = korvane::testing::with_spare_descriptors(0, [&] {
    const GrammarLoad load = load_grammars(tree.grammar_dir());
    return load.failure ? "fallback: " + *load.failure : std::string("loaded");
  });
  EXPECT_EQ(got, "exception: cannot read " + tree.grammar_dir() + "/" + kTypescriptLibrary +
                     ": Too many open files");
}

}  // namespace
}  // namespace syntaxmap
