/*
 * Checks the relation passes against worked cases, including the repeats and odd splits they
 * produce. Also checks the file id rules, both with symlinks resolved and purely on the text.
 */
#include "codemap/relations.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace codemap {
namespace {

// The source is left out because edges_of checks that it is "id" for every edge.
struct Edge {
  std::string to;
  std::string rel;
  bool operator==(const Edge&) const = default;
};

std::vector<Edge> edges_of(const std::string& file_name, const std::string& text) {
  std::vector<Edge> out;
  for (const Json& e : parse_relations_for_id(file_name, text, "id")) {
    EXPECT_EQ(e.at("from"), "id");
    out.push_back({e.at("to").get<std::string>(), e.at("rel").get<std::string>()});
  }
  return out;
}

struct Case {
  std::string file;
  std::string text;
  std::vector<Edge> want;
};

TEST(Relations, WorkedExamples) {
  // Each case lists its edges in pass order. A Swift import is found by both the generic pass and
  // the Swift pass. An upper-case .SWIFT or .CS file gets no language pass. A repeated line gives
  // a repeated edge, since collect_relations does not dedupe.
  const std::vector<Case> cases = {
      {"a.ts", "import React from 'react'", {{"react", "imports"}, {"React", "imports"}}},
      {"a.ts", "import { a, b } from './util'", {{"./util", "imports"}}},
      {"a.ts", "import \"./styles.css\"", {{"./styles.css", "imports"}}},
      {"a.go", "import (\n\t\"fmt\"\n\t\"os\"\n)\n", {{"fmt", "imports"}}},
      {"a.js", "const x = require('lodash')", {{"lodash", "requires"}}},
      {"a.py", "from .models import User", {{".models", "imports"}}},
      {"a.py", "import os.path", {{"os.path", "imports"}}},
      {"a.py", "import os, sys", {{"os", "imports"}}},
      {"a.py", "def f():\n    import json\n", {{"json", "imports"}}},
      {"App.swift", "import SwiftUI", {{"SwiftUI", "imports"}, {"SwiftUI", "imports"}}},
      {"App.SWIFT", "import SwiftUI", {{"SwiftUI", "imports"}}},
      {"a.cs", "using static System.Math;\nusing System.Text;\n",
       {{"static", "imports"}, {"System.Text", "imports"}}},
      {"a.CS", "using System.Text;\n", {}},
      {"w.xaml", "<Window x:Class=\"Shop.Views.MainWindow\">\n<Grid x:Class=\"Other.Thing\"/>",
       {{"Shop.Views.MainWindow", "references"}}},
      {"r.md", "see src/ui/Button.tsx and config/app.json", 
       {{"src/ui/Button.tsx", "references"}, {"config/app.json", "references"}}},
      {"r.md", "lib/util.pyc", {{"lib/util.py", "references"}}},
      {"r.md", "README.md", {}},
      {"r.md", "./lib/a.py", {{"/lib/a.py", "references"}}},
      {"r.md", "a/b.c/d.py", {{"c/d.py", "references"}}},
      {"r.md", "src/x.yaml and src/y.yml", {{"src/x.yaml", "references"}, {"src/y.yml", "references"}}},
      {"a.py", "import os\nimport os\n", {{"os", "imports"}, {"os", "imports"}}},
      {"a.py", "", {}},
      // Passes come in pass order, not text order.
      {"a.ts", "const y = require('b')\nimport a from 'a'\n",
       {{"a", "imports"}, {"b", "requires"}, {"a", "imports"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edges_of(c.file, c.text), c.want) << c.file << ": " << c.text;
  }
}

// Builds real links: app/util.ts points into lib, alias.ts points to src/auth.ts, and applink
// points to app itself.
TEST(FileId, NamesFilesByResolvedLocation) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs out of each other's directory; remove_all clears whatever
  // an earlier run with the same id left.
  fs::path base = fs::temp_directory_path() / ("codemap_rel_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "app" / "src");
  fs::create_directories(base / "lib");
  { std::ofstream(base / "app" / "src" / "auth.ts") << "x"; }
  { std::ofstream(base / "lib" / "util.ts") << "x"; }
  fs::create_symlink(base / "lib" / "util.ts", base / "app" / "util.ts");
  fs::create_symlink(base / "app" / "src" / "auth.ts", base / "app" / "alias.ts");
  fs::create_symlink(base / "app", base / "applink");
  const std::string root = (base / "app").string();

  EXPECT_EQ(rel(root + "/src/auth.ts", root), "src/auth.ts");
  // A link is named by where it resolves, which can lie outside the root and so gives
  // "../lib/util.ts".
  EXPECT_EQ(rel(root + "/util.ts", root), "../lib/util.ts");
  EXPECT_EQ(rel(root + "/alias.ts", root), "src/auth.ts");
  // A trailing slash on the root gives the same id. So does reaching the root or the path through
  // applink.
  EXPECT_EQ(rel(root + "/src/auth.ts", root + "/"), "src/auth.ts");
  EXPECT_EQ(rel(root + "/src/auth.ts", (base / "applink").string()), "src/auth.ts");
  EXPECT_EQ(rel((base / "applink" / "src" / "auth.ts").string(), root), "src/auth.ts");
  fs::remove_all(base);
}

TEST(FileId, LexicalCases) {
  // No links are resolved here. "/w/app2" is not taken as inside "/w/app" although it shares the
  // text prefix, so its id climbs out with "..".
  EXPECT_EQ(rel_resolved("/w/app/src/a.ts", "/w/app"), "src/a.ts");
  EXPECT_EQ(rel_resolved("/w/lib/u.ts", "/w/app"), "../lib/u.ts");
  EXPECT_EQ(rel_resolved("/x/y.ts", "/w/app"), "../../x/y.ts");
  EXPECT_EQ(rel_resolved("/w/app2/a.ts", "/w/app"), "../app2/a.ts");
  EXPECT_EQ(rel_resolved("/a.ts", "/"), "a.ts");
}

}  // namespace
}  // namespace codemap
