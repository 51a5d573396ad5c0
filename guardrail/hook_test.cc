#include "guardrail/hook.h"

#include "guardrail/test_support.h"

#include "common/json.h"

#include <gtest/gtest.h>

namespace guardrail {
namespace {

using testing::action;
using testing::action_graph;
using testing::kExampleReport;
using testing::TempDir;
using korvane::Json;

constexpr std::int64_t NOW = 1'700'000'000;

// Runs the hook in the working directory cwd and counts how often the input
// and the clock are consulted.
struct Harness {
  HookEnv env;
  int reads = 0;
  int clock_calls = 0;

  Outcome run(const std::optional<std::string>& input, const std::string& cwd = ".") {
    std::string old = std::filesystem::current_path().string();
    std::filesystem::current_path(cwd);
    Outcome out = run_hook(
        env,
        [&] {
          ++reads;
          return input;
        },
        [&] {
          ++clock_calls;
          return NOW;
        });
    std::filesystem::current_path(old);
    return out;
  }
};

std::string bash_input(const std::string& cmd) {
  return Json{{"tool_name", "Bash"}, {"tool_input", {{"command", cmd}}}}.dump();
}

std::string tool_input(const std::string& tool, const std::string& key, const std::string& path) {
  return Json{{"tool_name", tool}, {"tool_input", {{key, path}}}}.dump();
}

// A project whose session read src/legacy/auth.ts 25 minutes ago and edited
// it 10 and 5 minutes ago, and read src/seen.py twice just now.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.mkdir("p");
    t_.write("p/.brindle/chat_action_graph.json",
             action_graph({action("read", "src/legacy/auth.ts", NOW - 1500),
                           action("register_edit", "src/legacy/auth.ts", NOW - 600),
                           action("edit_observation", "src/legacy/auth.ts", NOW - 300),
                           action("read", "src/seen.py", NOW), action("read", "src/seen.py", NOW),
                           action("read", "src/once.py", NOW)}));
  }
  TempDir t_;
  std::string root_;
};

TEST_F(HookTest, WorkedExampleBlocks) {
  Harness h;
  Outcome out = h.run(bash_input("rm -rf src/legacy/auth.ts"), root_);
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.report, kExampleReport);
  EXPECT_EQ(h.reads, 1);
  EXPECT_EQ(h.clock_calls, 1);
}

TEST_F(HookTest, OffSwitchIsExactlyZero) {
  struct Case {
    std::optional<std::string> value;
    int status;
  } cases[] = {
      {"0", 0}, {std::nullopt, 2}, {"1", 2}, {"00", 2}, {" 0", 2}, {"false", 2}, {"off", 2}, {"", 2},
  };
  for (const auto& c : cases) {
    Harness h;
    h.env.br_guardrail = c.value;
    Outcome out = h.run(bash_input("rm -rf src/legacy/auth.ts"), root_);
    EXPECT_EQ(out.status, c.status) << c.value.value_or("<unset>");
    // Switched off, the hook does not even read its input.
    EXPECT_EQ(h.reads, c.status == 0 ? 0 : 1);
  }
}

TEST_F(HookTest, Calls) {
  const std::string seen = root_ + "/src/seen.py";
  struct Case {
    std::string input;
    int status;
    std::string operation;  // the report's second line, when there is one
  } cases[] = {
      {tool_input("Write", "file_path", seen), 1, "Operation: Write"},
      {tool_input("Edit", "file_path", " " + seen + " "), 1, "Operation: Edit"},
      {tool_input("NotebookEdit", "notebook_path", seen), 1, "Operation: NotebookEdit"},
      {tool_input("Read", "file_path", seen), 0, ""},
      {tool_input("write", "file_path", seen), 0, ""},
      {tool_input("Write", "file_path", root_ + "/src/once.py"), 0, ""},  // 2.0: under 4.0
      {tool_input("Write", "file_path", root_ + "/src/other.py"), 0, ""},
      {bash_input("echo x > src/seen.py"), 1, "Operation: bash: echo x > src/seen.py"},
      {bash_input("rm src/seen.py"), 1, "Operation: bash: rm src/seen.py"},
      // Hard, but each listed file has at most one edit: a warning.
      {bash_input("rm -rf src/seen.py"), 1, "Operation: bash: rm -rf src/seen.py"},
      {bash_input("rm -rf src/seen.py src/legacy/auth.ts"), 1, "Operation: bash: rm -rf src/seen.py src/legacy/auth.ts"},
      {bash_input("rm -rf src/seen.py; rm -rf src/legacy/auth.ts"), 2,
       "Operation: bash: rm -rf src/seen.py; rm -rf src/legacy/auth.ts"},
      {bash_input("echo x >> src/seen.py"), 0, ""},
      {bash_input("rm -rfv src/legacy/auth.ts"), 0, ""},
      {bash_input("RM -RF src/legacy/auth.ts"), 0, ""},  // hard, but no target path
      {bash_input("rm -rf build"), 0, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    Outcome out = h.run(c.input, root_);
    EXPECT_EQ(out.status, c.status) << c.input;
    if (c.status == 0) {
      EXPECT_EQ(out.report, "") << c.input;
      continue;
    }
    auto first_nl = out.report.find('\n');
    auto second_nl = out.report.find('\n', first_nl + 1);
    EXPECT_EQ(out.report.substr(first_nl + 1, second_nl - first_nl - 1), c.operation);
  }
}

// A command of hundreds of thousands of targets, which is decided one target
// at a time, lists exactly what the same hot targets alone would list.
TEST_F(HookTest, ManyTargetsListAsTheHotOnesAlone) {
  const std::string hot = "rm -rf src/seen.py; rm -rf src/legacy/auth.ts; rm -rf src/seen.py; rm -rf src/legacy/auth.ts";
  std::string cmd = "rm -rf src/seen.py; ";
  for (int i = 0; i < 200000; ++i) cmd += "rm -rf src/cold/f" + std::to_string(i) + ".py; ";
  cmd += hot;
  const std::string input = bash_input(cmd);

  Harness few;
  Outcome want = few.run(bash_input("rm -rf src/seen.py; " + hot), root_);
  ASSERT_EQ(want.status, 2);
  const std::size_t op_start = want.report.find("Operation: ");
  const std::size_t op_end = want.report.find('\n', op_start);
  want.report.replace(op_start, op_end - op_start, "Operation: bash: " + cmd.substr(0, 120));

  Harness many;
  const Outcome got = many.run(input, root_);
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.report, want.report);
}

// A long command repeats its targets, and each distinct text is resolved
// once for the search and once for the comparison: 100,000 repetitions take
// a few allocations in all, not a resolution and a comparison each. Once
// with the project found from the target, once with the target's chain
// searched in vain before the working directory's.
TEST_F(HookTest, RepeatedTargetsResolveOnce) {
  TempDir elsewhere;
  const struct Case {
    std::string target;
    int status;
  } cases[] = {
      {root_ + "/src/legacy/auth.ts", 2},
      {elsewhere / "some/deeper/directory/of/files.py", 0},
  };
  for (const auto& c : cases) {
    std::string cmd;
    for (int i = 0; i < 100000; ++i) cmd += "rm -rf " + c.target + " ; ";
    const std::string input = bash_input(cmd);
    Harness h;
    const testing::HeapMark mark = testing::HeapMark::now();
    const Outcome out = h.run(input, root_);
    const testing::HeapUse use = testing::HeapUse::since(mark);
    EXPECT_EQ(out.status, c.status) << c.target;
    EXPECT_LT(use.allocations, 1000u) << c.target;
  }
}

// A hard command without target paths still finds and reads the action
// graph (the clock is taken just before scoring), then allows.
TEST_F(HookTest, HardCommandWithoutTargetsReadsTheGraph) {
  Harness hard;
  EXPECT_EQ(hard.run(bash_input("rm -rf build"), root_).status, 0);
  EXPECT_EQ(hard.clock_calls, 1);
  Harness soft;
  EXPECT_EQ(soft.run(bash_input("rm build"), root_).status, 0);
  EXPECT_EQ(soft.clock_calls, 0);
}

// Only records whose last name is a target's get a score at first; a record
// of another name that reaches the target through a symbolic link still
// decides it, with its full score.
TEST_F(HookTest, LinkOfAnotherNameDecidesWithItsScore) {
  TempDir t;
  const std::string root = t.mkdir("q");
  t.write("q/src/real.py", "");
  t.symlink("real.py", "q/src/alias.py");
  t.write("q/.brindle/chat_action_graph.json",
          action_graph({action("register_edit", "src/alias.py", NOW - 60),
                        action("register_edit", "src/alias.py", NOW - 30),
                        action("read", "src/real.py", NOW)}));
  struct Case {
    std::string input;
    int status;
    std::string line;  // the listed file
  } cases[] = {
      {bash_input("rm -rf src/real.py"), 2, "  src/alias.py  [edited 2\xc3\x97, last touched 0 min ago]"},
      {tool_input("Write", "file_path", root + "/src/real.py"), 1,
       "  src/alias.py  [edited 2\xc3\x97, last touched 0 min ago]"},
      {bash_input("rm -rf src/alias.py"), 2, "  src/alias.py  [edited 2\xc3\x97, last touched 0 min ago]"},
  };
  for (const auto& c : cases) {
    Harness h;
    Outcome out = h.run(c.input, root);
    EXPECT_EQ(out.status, c.status) << c.input;
    EXPECT_NE(out.report.find("\n" + c.line + "\n"), std::string::npos) << out.report;
  }
}

TEST_F(HookTest, MalformedInputAllows) {
  const std::optional<std::string> cases[] = {
      std::nullopt,  // standard input could not be read
      "",
      "  \n",
      "[]",
      "null",
      "5",
      "\"Bash\"",
      "{",
      "\xef\xbb\xbf" + bash_input("rm -rf src/legacy/auth.ts"),
      bash_input("rm -rf src/legacy/auth.ts") + " x",
      "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts \xff\"}}",
      "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts\\ud800\"}}",
      "{\"tool_name\": \"Bash\", \"tool_input\": \"rm -rf src/legacy/auth.ts\"}",
      "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": [\"rm -rf src/legacy/auth.ts\"]}}",
      "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": null}}",
      "{\"tool_name\": [\"Bash\"], \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts\"}}",
      "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts\"}, \"n\": NaN}",
      "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts\"}, \"n\": 123456789012345678901234}",
  };
  for (const auto& c : cases) {
    Harness h;
    Outcome out = h.run(c, root_);
    EXPECT_EQ(out.status, 0) << c.value_or("<unreadable>");
    EXPECT_EQ(out.report, "");
  }
}

TEST_F(HookTest, DataDirectoryFailuresAllow) {
  TempDir other;
  other.write("bom/chat_action_graph.json", "\xef\xbb\xbf{\"actions\": []}");
  other.write("bad/chat_action_graph.json", "{\"actions\": [");
  other.write("shape/chat_action_graph.json", "{\"actions\": [7]}");
  other.write("latin1/chat_action_graph.json", "{\"actions\": [], \"x\": \"\xe9\"}");
  other.mkdir("dir/chat_action_graph.json");
  other.write("empty/chat_action_graph.json", "{}");
  for (const char* sub : {"missing", "bom", "bad", "shape", "latin1", "dir", "empty"}) {
    Harness h;
    h.env.br_data_dir = other / sub;
    EXPECT_EQ(h.run(bash_input("rm -rf src/legacy/auth.ts"), root_).status, 0) << sub;
  }
  // With no ".brindle" anywhere up either chain there is nothing to weigh.
  Harness nowhere;
  EXPECT_EQ(nowhere.run(tool_input("Write", "file_path", other / "x/a.py"), other.path()).status, 0);
}

// BR_DATA_DIR names the directory; the project root is the one above it,
// whatever the working directory.
TEST_F(HookTest, DataDirectoryFromEnvironment) {
  Harness h;
  h.env.br_data_dir = root_ + "/.brindle/";
  Outcome out = h.run(tool_input("Write", "file_path", root_ + "/src/seen.py"), t_.path());
  EXPECT_EQ(out.status, 1);
  Harness empty;
  empty.env.br_data_dir = "";  // empty: search as if unset
  EXPECT_EQ(empty.run(tool_input("Write", "file_path", root_ + "/src/seen.py"), t_.path()).status, 1);
}

}  // namespace
}  // namespace guardrail
