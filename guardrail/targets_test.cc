#include "guardrail/targets.h"

#include "guardrail/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace guardrail {
namespace {

using testing::TempDir;
using Paths = std::vector<std::string>;

TEST(TargetPathsTest, ShellCommands) {
  struct Case {
    const char* cmd;
    Paths want;
  } cases[] = {
      {"rm -rf build", {}},  // no slash
      {"rm -rf ./build", {"./build"}},
      {"rm -rf a/b c/d", {"a/b"}},
      {"rm -rf -- a/b", {"a/b"}},
      {"rm a/b; rm c/d", {"a/b", "c/d"}},
      {"echo x > out/a.txt", {"out/a.txt"}},
      {"echo x >out/a.txt", {"out/a.txt"}},
      {"echo x >> out/a.txt", {}},
      {"grep x f 2>/dev/null", {"/dev/null"}},
      {"rm -rf \"a/b\"", {}},  // the quote ends the capture before it begins
      {"rm -rf 'a/b'", {}},
      {"perform x/y", {"x/y"}},  // rm ends a longer word
      {"RM -RF a/b", {}},        // case-sensitive
      {"rm -rf a/b;echo", {"a/b"}},
      {"rm -rf a/b|cat", {"a/b"}},
      {"cat a/b > c/d 2>&1", {"c/d"}},
      {"rm\x1c-rf\x1c" "a/b", {"a/b"}},
      {"rm -rf a\\b/c", {}},  // the backslash ends the word before its slash
      {"echo > -x/y", {}},       // a word that begins with "-"
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_paths(Call{"Bash", Json{{"command", c.cmd}}}), c.want) << c.cmd;
  }
}

TEST(TargetPathsTest, PathKeys) {
  struct Case {
    const char* tool;
    const char* tool_input;
    Paths want;
  } cases[] = {
      {"Edit", R"({"file_path": "  src/a.py\t"})", {"src/a.py"}},
      {"Write", R"({"file_path": ""})", {}},
      {"Write", R"({"file_path": "   "})", {}},
      {"Write", R"({"file_path": 5})", {}},
      {"Write", R"({"file_path": ["a/b"]})", {}},
      {"Write", R"({"file_path": "a", "path": "a"})", {"a", "a"}},
      {"NotebookEdit", R"({"notebook_path": "n.ipynb", "path": "p", "file_path": "f"})", {"f", "p", "n.ipynb"}},
      // Path keys count for a shell call too, before the command's words.
      {"Bash", R"({"command": "rm -rf x/y", "file_path": "f"})", {"f", "x/y"}},
      // The command is read only for a shell call.
      {"Write", R"({"command": "rm -rf x/y"})", {}},
      {"Edit", R"({"file_path": "\u3000src/a.py\u0085"})", {"src/a.py"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_paths(Call{c.tool, Json::parse(c.tool_input)}), c.want) << c.tool_input;
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(NormalizeTest, ExpandsResolvesAndFallsBack) {
  TempDir t;
  t.write("real/a.py", "");
  t.symlink(t / "real", "link");
  t.symlink("loop2", "loop1");
  t.symlink("loop1", "loop2");
  t.write("far/away/b.py", "");
  t.symlink(t / "far/away", "hop");
  ScopedEnv home("HOME", t.path().c_str());
  // Longer than any path the system opens, while the path resolved so far
  // stays short, or (deep) grows too long itself.
  std::string up, deep;
  for (int i = 0; i < 900; ++i) up += "x/./../";
  for (int i = 0; i < 2100; ++i) deep += "/d";

  struct Case {
    std::string raw;
    std::string want;
  } cases[] = {
      {t / "real/a.py", t / "real/a.py"},
      {t / "link/a.py", t / "real/a.py"},
      {t / "link/../real/./a.py", t.path() + "/real/a.py"},
      {t / "missing/x/../y", t / "missing/y"},
      {"~/real/a.py", t / "real/a.py"},
      {"~", t.path()},
      // Failures fall back to the text as written, relative staying relative.
      {"~no-such-user-here/a//b", "~no-such-user-here/a/b"},
      {t / "loop1/x", t / "loop1/x"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // Resolved one component at a time like any short path: a link's ".."
      // leads above the link's target.
      {t / "real/" + up + "a.py", t / "real/a.py"},
      {t / "link/" + up + "a.py", t / "real/a.py"},
      {"~/" + up + "link//a.py", t / "real/a.py"},
      {"/" + t.path() + "/" + up + "real/a.py", t / "real/a.py"},
      {t / "hop/../" + up + "b.py", t / "far/b.py"},
      {"~/" + up + "hop/../b.py", t / "far/b.py"},
      {"~/hop/" + up + "../b.py", t / "far/b.py"},
      // Missing folders past the longest path the system looks up are taken
      // as written, and the links before them followed.
      {t / "link" + deep + "/../" + up + "a.py", t / "real" + deep.substr(2) + "/a.py"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.raw), c.want) << c.raw;
}

TEST(FindDataDirTest, EnvironmentWinsAsWritten) {
  struct Case {
    std::optional<std::string> env;
    std::string data_dir;
    std::string root;
  } cases[] = {
      {"/srv/p/.brindle", "/srv/p/.brindle", "/srv/p"},
      {"/srv/p/.brindle/", "/srv/p/.brindle", "/srv/p"},
      {"rel/.brindle", "rel/.brindle", "rel"},
      {".brindle", ".brindle", "."},
      {"~/x", "~/x", "~"},  // never expanded
  };
  for (const auto& c : cases) {
    auto got = find_data_dir(c.env, {"/nowhere/a.py"});
    ASSERT_TRUE(got) << *c.env;
    EXPECT_EQ(got->data_dir, c.data_dir);
    EXPECT_EQ(got->project_root, c.root);
  }
}

TEST(FindDataDirTest, SearchesUpwardsFromEachTarget) {
  TempDir t;
  t.write("p/.brindle/chat_action_graph.json", "{}");
  t.write("p/sub/.brindle/chat_action_graph.json", "{}");
  t.mkdir("q/.brindle");  // no graph file: passed over
  t.mkdir("p/src");
  t.mkdir("r/.brindle/chat_action_graph.json");  // an entry of any kind counts
  t.symlink(t / "p/sub", "sublink");
  ScopedEnv home("HOME", (t / "p").c_str());

  struct Case {
    std::optional<std::string> env;
    Paths targets;
    std::string root;
  } cases[] = {
      {std::nullopt, {t / "p/src/a.py"}, t / "p"},
      {"", {t / "p/src/a.py"}, t / "p"},  // empty means search
      {std::nullopt, {t / "p/sub/deep/a.py"}, t / "p/sub"},
      {std::nullopt, {t / "p/sub"}, t / "p/sub"},  // the path itself first
      {std::nullopt, {t / "q/a.py", t / "p/sub/a.py"}, t / "p/sub"},
      {std::nullopt, {t / "p/src/a.py", t / "p/sub/a.py"}, t / "p"},
      {std::nullopt, {t / "sublink/x/../a.py"}, t / "p/sub"},
      {std::nullopt, {"~/src/a.py"}, t / "p"},
      {std::nullopt, {t / "r/a"}, t / "r"},
  };
  for (const auto& c : cases) {
    auto got = find_data_dir(c.env, c.targets);
    ASSERT_TRUE(got) << c.targets[0];
    EXPECT_EQ(got->project_root, c.root) << c.targets[0];
    EXPECT_EQ(got->data_dir, c.root + "/.brindle") << c.targets[0];
  }
}

// Paths of thousands of components, longer than any path the system can
// open: the search still walks up to the project, and its heap use stays
// within a small multiple of the path, where a copy of the path per component
// would make it the path's length squared.
TEST(FindDataDirTest, DeepPathCostsItsLength) {
  TempDir t;
  t.write("p/.brindle/chat_action_graph.json", "{}");
  ScopedEnv home("HOME", (t / "p").c_str());
  std::string down, down_up;
  for (int i = 0; i < 6000; ++i) down += "/a";
  for (int i = 0; i < 3000; ++i) down_up += "/a/b/..";
  const std::string cases[] = {
      t / "p" + down + "/f.py",
      "~" + down + "/f.py",
      t / "p" + down_up + "/f.py",
  };
  for (const auto& deep : cases) {
    ASSERT_GT(deep.size(), std::size_t(12000));
    const testing::HeapMark mark = testing::HeapMark::now();
    auto got = find_data_dir(std::nullopt, {deep});
    const testing::HeapUse use = testing::HeapUse::since(mark);
    ASSERT_TRUE(got) << deep.substr(0, 80);
    EXPECT_EQ(got->project_root, t / "p") << deep.substr(0, 80);
    EXPECT_EQ(got->data_dir, t / "p/.brindle") << deep.substr(0, 80);
    EXPECT_LT(use.allocated, 64 * deep.size()) << deep.substr(0, 80);
  }
}

}  // namespace
}  // namespace guardrail
