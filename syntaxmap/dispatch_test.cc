// Which extractor each file reaches, for every grammar state and with codemap
// present, absent or incomplete. The file contents are chosen so that the
// syntax-tree extractors and the fallbacks give different answers.
#include "syntaxmap/dispatch.h"

#include "common/json.h"
#include "syntaxmap/test_support.h"

#include <map>

namespace syntaxmap {
namespace {

using testing::InstallTree;

// Which grammar libraries the table leaves installed: All, all but Go, Go only, or none.
enum class State { All, AllButGo, GoOnly, None };
// TsOnly names a library that resolves only part of the entry points.
enum class Codemap { Present, Absent, TsOnly };

// The TS-family text is reused for ".md" and ".TS", so any difference in their results comes from
// dispatch alone.
const std::map<std::string, std::string>& fixture_files() {
  static const std::map<std::string, std::string> files = {
      {"x.ts", "import x from \"./a\";\nexport function GET() {}\n"},
      {"x.tsx", "import x from \"./a\";\nexport function GET() {}\n"},
      {"x.js", "import x from \"./a\";\nexport function GET() {}\n"},
      {"x.jsx", "import x from \"./a\";\nexport function GET() {}\n"},
      {"y.py", "import a, b\ndef handler():\n    pass\n"},
      {"z.go", "package z\nimport f \"fmt\"\nfunc Main() {}\n"},
      {"w.md", "import x from \"./a\";\nexport function GET() {}\n"},
      {"v.TS", "import x from \"./a\";\nexport function GET() {}\n"},
  };
  return files;
}

struct Outcome {
  std::vector<std::string> symbols;  // names
  std::vector<std::string> imports;  // "to" values
};

// Each output line that starts with '{' is one JSON object carrying "file", "symbols" and
// "imports". Other lines are skipped.
std::map<std::string, Outcome> parse_probe(const std::string& out) {
  std::map<std::string, Outcome> result;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] != '{') continue;
    korvane::Json j = korvane::parse_json(line);
    Outcome o;
    for (const auto& s : j["symbols"]) o.symbols.push_back(s["name"].get<std::string>());
    for (const auto& e : j["imports"]) o.imports.push_back(e["to"].get<std::string>());
    result[j["file"].get<std::string>()] = o;
  }
  return result;
}

// The table removes the JavaScript grammar to turn off the TS/Python syntax-tree path, and the Go
// grammar to turn off the Go path.
bool ast(State s) { return s == State::All || s == State::AllButGo; }
bool go(State s) { return s == State::All || s == State::GoOnly; }

// Encodes the dispatch rules independently of dispatch.cc. The fixtures make the results differ:
// the TS tree gives imports {"./a"} while the regex gives {"./a", "x"}.
Outcome expected(const std::string& file, State s, Codemap c) {
  // Takes everything from the first dot, which works because each fixture name has exactly one
  // dot.
  const std::string ext = file.substr(file.find('.'));
  const bool ts_family = ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx";
  // TsOnly counts as absent, because binding drops a library unless all three entry points
  // resolve.
  const bool codemap = c == Codemap::Present;
  if (ts_family) {
    if (ast(s)) return {{"GET"}, {"./a"}};
    return {codemap ? std::vector<std::string>{"codemap_ts"} : std::vector<std::string>{},
            {"./a", "x"}};
  }
  if (ext == ".py") {
    if (ast(s)) return {{"handler"}, {"a", "b"}};
    // Python's regex fallback finds only "a" from "import a, b", while the tree finds both names.
    return {codemap ? std::vector<std::string>{"codemap_py"} : std::vector<std::string>{},
            {"a"}};
  }
  // Go never reaches codemap: with its grammar it gets "Main" and "fmt", and without it no symbols
  // and the regex's "f".
  if (ext == ".go") return go(s) ? Outcome{{"Main"}, {"fmt"}} : Outcome{{}, {"f"}};
  return {{}, {"./a", "x"}};  // ".md" and ".TS": no symbols, regex imports
}

struct DispatchCase {
  const char* label;
  State state;
  Codemap codemap;
  friend void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.label; }
};

class DispatchTable : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTable, EachFileReachesTheExtractorOfItsState) {
  const DispatchCase& c = GetParam();
  InstallTree tree;
  // Grammars are removed from the installed tree before the run, so the program finds that state
  // when it loads them.
  if (!go(c.state)) tree.remove_grammar(kGoLibrary);
  if (!ast(c.state)) tree.remove_grammar(kJavascriptLibrary);
  if (c.codemap == Codemap::Present) tree.install_codemap("libstandin_codemap.so");
  if (c.codemap == Codemap::TsOnly) tree.install_codemap("libstandin_codemap_ts_only.so");
  testing::TempDir src;
  std::vector<std::string> args;
  for (const auto& [name, text] : fixture_files()) args.push_back(src.write(name, text));
  testing::RunResult r = tree.run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, Outcome> got = parse_probe(r.out);
  // Fails early if any fixture is missing from the output, before the per-file checks index into
  // got.
  ASSERT_EQ(got.size(), fixture_files().size()) << r.out;
  for (const auto& [name, text] : fixture_files()) {
    Outcome want = expected(name, c.state, c.codemap);
    EXPECT_EQ(got[name].symbols, want.symbols) << name;
    EXPECT_EQ(got[name].imports, want.imports) << name;
  }
}

// Every label doubles as the test name, so a failure names its state and codemap cell.
INSTANTIATE_TEST_SUITE_P(
    States, DispatchTable,
    ::testing::Values(DispatchCase{"all_codemap", State::All, Codemap::Present},
                      DispatchCase{"all_no_codemap", State::All, Codemap::Absent},
                      DispatchCase{"all_but_go_codemap", State::AllButGo, Codemap::Present},
                      DispatchCase{"all_but_go_no_codemap", State::AllButGo, Codemap::Absent},
                      DispatchCase{"go_only_codemap", State::GoOnly, Codemap::Present},
                      DispatchCase{"go_only_no_codemap", State::GoOnly, Codemap::Absent},
                      DispatchCase{"go_only_codemap_ts_only", State::GoOnly, Codemap::TsOnly},
                      DispatchCase{"none_codemap", State::None, Codemap::Present},
                      DispatchCase{"none_no_codemap", State::None, Codemap::Absent},
                      DispatchCase{"none_codemap_ts_only", State::None, Codemap::TsOnly}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.label; });

// The Python grammar is removed, which turns off the syntax-tree path for .tsx too, so the file
// reaches codemap's TypeScript extractor.
TEST(Dispatch, CodemapFallbackGetsTheTextAndFileIdOnly) {
  InstallTree tree;
  tree.remove_grammar(kPythonLibrary);
  tree.install_codemap("libstandin_codemap.so");
  testing::TempDir src;
  const std::string text = "export const a = () => 1;\n";
  testing::RunResult r = tree.run({src.write("App.tsx", text)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The installed library puts the file id and "len" followed by the content size into keywords. A
  // match therefore shows that the fallback passed the exact text and the file id.
  const std::string want = "\"symbols\": [{\"id\": \"App.tsx::codemap_ts\", \"name\": "
                           "\"codemap_ts\", \"symbol_type\": \"model\", \"line_start\": 0, "
                           "\"line_end\": 0, \"body_hash\": \"00000000\", \"confidence\": "
                           "\"high\", \"exported\": true, \"keywords\": [\"App.tsx\", \"len" +
                           std::to_string(text.size()) + "\"]}]";
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
}

TEST(Dispatch, BindsTheRealCodemapLibraryBesideTheProgram) {
  InstallTree tree;
  // With the TypeScript grammar gone, both files go to the real codemap library, which must still
  // find "handler" and "GET".
  tree.remove_grammar(kTypescriptLibrary);
  tree.install_real_codemap();
  testing::TempDir src;
  testing::RunResult r = tree.run({src.write("api.py", "def handler():\n    return 1\n"),
                                   src.write("api.ts", "export function GET() {\n}\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, Outcome> got = parse_probe(r.out);
  EXPECT_EQ(got["api.py"].symbols, std::vector<std::string>{"handler"});
  EXPECT_EQ(got["api.ts"].symbols, std::vector<std::string>{"GET"});
}

// In-process: the cells that do not need codemap.
TEST(Dispatch, UpperCaseExtensionMatchesNoTest) {
  // These run in process against already-built grammars, since neither case depends on codemap.
  const Grammars& g = testing::built_grammars();
  const std::string text = "import x from \"./a\";\nexport function GET() {}\n";
  std::vector<Json> imports = _extract_imports(text, "v.TS", ".TS", "/", g);
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0]["to"], "./a");
  EXPECT_EQ(imports[1]["to"], "x");
}

TEST(Dispatch, MarkdownImportLineGoesThroughTheRegexPatterns) {
  const Grammars& g = testing::built_grammars();
  std::vector<Json> imports =
      _extract_imports("# Use\n\nimport { a } from './b';\n", "README.md", ".md", "/", g);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(dump_json(imports[0], korvane::Layout::OneLine),
            R"({"from": "README.md", "to": "./b", "rel": "imports"})");
}

TEST(Dispatch, RootDoesNotChangeImports) {
  const Grammars& g = testing::built_grammars();
  // The same text is given for each extension, so each dispatch path is checked for ignoring root.
  for (const char* ext : {".ts", ".py", ".go", ".md"}) {
    const std::string text = "import os\nimport x from './y';\nimport \"fmt\"\n";
    EXPECT_EQ(_extract_imports(text, "f", ext, "/a", g), _extract_imports(text, "f", ext, "/b", g))
        << ext;
  }
}

TEST(Dispatch, GoWithoutItsGrammarFallsBackWhateverTheOthers) {
  const std::string text = "package z\nimport f \"fmt\"\nfunc Main() {}\n";
  // Both a Grammars value with every grammar but Go and an empty Grammars value send Go to the
  // regex patterns.
  for (const Grammars& g : {testing::all_but_go(), Grammars{}}) {
    std::vector<Json> imports = _extract_imports(text, "z.go", ".go", "/", g);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0]["to"], "f");
  }
}

}  // namespace
}  // namespace syntaxmap
