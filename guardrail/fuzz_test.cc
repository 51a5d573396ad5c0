// Generated inputs of every kind (well-formed calls, malformed JSON, wrong
// types, huge strings, invalid UTF-8, deep nesting) must never crash the hook
// nor end it with any status but 0, 1 or 2.
#include "guardrail/hook.h"

#include "guardrail/test_support.h"

#include "common/json.h"

#include <gtest/gtest.h>

#include <random>

namespace guardrail {
namespace {

using korvane::Json;
using testing::action;
using testing::action_graph;
using testing::TempDir;

// A fixed clock. SetUp's four actions are stamped exactly at NOW, and action_text spreads its
// stamps from NOW+100 down to NOW-19899, so some actions lie in the future and some are far in the
// past.
constexpr std::int64_t NOW = 1'700'000'000;

// Each test seeds its own mt19937, so a run draws the same inputs every time and a failure can be
// reproduced. root_ is the project directory, used to turn some generated paths into absolute
// ones.
class Generator {
 public:
  explicit Generator(std::uint32_t seed, std::string root) : rng_(seed), root_(std::move(root)) {}

  std::string hook_input() {
    // Six draws in ten give a well-formed call. The rest are split evenly: a mutated call, random
    // bytes, a run of '[' (200000 long in one of 20 such draws), or a call led by a byte-order
    // mark, which must be read as malformed.
    switch (pick(10)) {
      case 0: return mutate(valid_call().dump());
      case 1: return garbage();
      case 2: return std::string(pick(20) == 0 ? 200000 : 50, '[');
      case 3: return "\xef\xbb\xbf" + valid_call().dump();
      default: return valid_call().dump();
    }
  }

  std::string graph_text() {
    std::vector<std::string> actions;
    const int n = static_cast<int>(pick(12));
    // Makes 0 to 11 actions, and about a quarter of them are random JSON values rather than action
    // records.
    for (int i = 0; i < n; ++i) actions.push_back(pick(4) == 0 ? random_value().dump() : action_text());
    std::string text = action_graph(actions);
    // One draw in eight mutates the text, one replaces the whole graph with a random value, and
    // one gives "actions" a random value. The other five keep the well-formed graph.
    switch (pick(8)) {
      case 0: return mutate(text);
      case 1: return random_value().dump();
      case 2: return "{\"actions\": " + random_value().dump() + "}";
      default: return text;
    }
  }

 private:
  // Returns a value uniform in [0, n-1]. Callers keep n at least 1; mutate checks that the string
  // is not empty before picking a position in it.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string path() {
    static const char* const kPaths[] = {"src/a.py", "src/b.py", "./src/a.py", "src/../src/a.py", "a",
                                         "~/x", "/tmp/x", "", " ", "src/a.py\n", "-x/y", "src//a.py"};
    std::string p = kPaths[pick(std::size(kPaths))];
    // About a third of the non-empty paths are made absolute under root_. The empty path stays
    // empty.
    if (pick(3) == 0 && !p.empty()) p = root_ + "/" + p;
    return p;
  }

  std::string command() {
    static const char* const kWords[] = {"rm", "-rf", "-f", "-r", "RM", ">", ">>", ";", "&&", "|", "\n",
                                         "find", ".", "-delete", ":", "truncate", "dd", "if=/dev/zero",
                                         "mkfs.ext4", "shred", "echo", "x", "2>&1", "\"", "'", "`", "\\",
                                         "\u00e9", "\u3000", "\x1c", "sudo", "--"};
    std::string cmd;
    const int n = static_cast<int>(pick(12));
    for (int i = 0; i < n; ++i) {
      cmd += pick(3) == 0 ? path() : kWords[pick(std::size(kWords))];
      if (pick(4) != 0) cmd += ' ';
    }
    // One command in 200 gets a 300000-byte run of 'x' or spaces before a final "rm -rf a/b". This
    // tests huge strings and a target that sits far into the command.
    if (pick(200) == 0) cmd += std::string(300000, pick(2) == 0 ? 'x' : ' ') + "rm -rf a/b";
    return cmd;
  }

  Json random_value(int depth = 0) {
    // At depth 3 only the scalar cases 0 to 5 are drawn, so only depths 0 to 2 can hold arrays or
    // objects, and the recursion ends.
    switch (pick(depth > 2 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return static_cast<std::int64_t>(pick(5)) - 2;
      // A finite double far outside the 64-bit integer range, in either sign.
      case 3: return 1e300 * (pick(2) == 0 ? 1 : -1);
      case 4: return path();
      case 5: return std::string();
      case 6: {
        Json a = Json::array();
        for (std::size_t i = pick(3); i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        static const char* const kKeys[] = {"file_path", "path", "notebook_path", "command", "kind",
                                            "payload", "file", "ts", "actions"};
        // Keys are drawn with repeats, and a repeated key overwrites its earlier value, so an
        // object can end up with fewer keys than draws.
        for (std::size_t i = pick(4); i > 0; --i) o[kKeys[pick(std::size(kKeys))]] = random_value(depth + 1);
        return o;
      }
    }
  }

  Json valid_call() {
    static const char* const kTools[] = {"Bash", "Bash", "Bash", "Edit", "Write", "NotebookEdit", "Read", "bash"};
    Json call = Json::object();
    // One call in ten has no tool_name, and one in 15 of the others has a random value as its
    // name. "bash" and "Read" test names that are spelled differently or that name other tools.
    if (pick(10) != 0) call["tool_name"] = pick(15) == 0 ? random_value() : Json(kTools[pick(std::size(kTools))]);
    Json input = Json::object();
    if (pick(2) == 0) input["command"] = pick(10) == 0 ? random_value() : Json(command());
    for (const char* key : {"file_path", "path", "notebook_path"}) {
      if (pick(3) == 0) input[key] = pick(4) == 0 ? random_value() : Json(path());
    }
    // One call in 12 gets a random value in place of the tool_input object.
    call["tool_input"] = pick(12) == 0 ? random_value() : input;
    return call;
  }

  std::string action_text() {
    static const char* const kKinds[] = {"read", "read_cache_hit", "register_edit", "edit_observation",
                                         "Read", "write"};
    std::int64_t ts = NOW - static_cast<std::int64_t>(pick(20000)) + 100;
    // A quarter of the actions name the file by its absolute path and the rest relative to the
    // project. Both forms are meant to reach the same target.
    return action(kKinds[pick(std::size(kKinds))], pick(4) == 0 ? root_ + "/src/a.py" : "src/a.py", ts);
  }

  // Flips, cuts or inserts bytes, invalid UTF-8 included.
  std::string mutate(std::string s) {
    // Makes 1 to 4 edits and stops early once a cut has emptied the string.
    for (std::size_t i = pick(4) + 1; i > 0 && !s.empty(); --i) {
      std::size_t at = pick(s.size());
      switch (pick(4)) {
        case 0: s[at] = static_cast<char>(pick(256)); break;
        case 1: s.resize(at); break;
        case 2: s.insert(at, pick(2) == 0 ? "\xff" : "\xed\xa0\x80"); break;
        default: s.insert(at, "\\ud800"); break;
      }
    }
    return s;
  }

  std::string garbage() {
    // Returns 0 to 63 random bytes; the empty string is also a valid draw.
    std::string s(pick(64), '\0');
    for (char& c : s) c = static_cast<char>(pick(256));
    return s;
  }

  std::mt19937 rng_;
  std::string root_;
};

// An allow has status 0 and no report. A warning or block has a report that starts with the
// header; rfind at position 0 tests for that prefix.
void check(const Outcome& out, const std::string& what) {
  ASSERT_TRUE(out.status == 0 || out.status == 1 || out.status == 2) << what;
  ASSERT_EQ(out.report.empty(), out.status == 0) << what;
  if (out.status != 0) {
    ASSERT_EQ(out.report.rfind("Korvane Guardrail [", 0), 0u) << what;
  }
}

class FuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.mkdir("p");
    t_.write("p/.brindle/chat_action_graph.json",
             action_graph({action("register_edit", "src/a.py", NOW), action("register_edit", "src/a.py", NOW),
                           action("read", "src/b.py", NOW), action("read", "src/b.py", NOW)}));
  }
  TempDir t_;
  std::string root_;
};

TEST_F(FuzzTest, HookInputs) {
  Generator gen(12345, root_);
  HookEnv env{std::nullopt, root_ + "/.brindle"};
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 6000; ++i) {
    std::string input = gen.hook_input();
    Outcome out = run_hook(env, [&] { return std::optional<std::string>(input); }, [] { return NOW; });
    check(out, input.substr(0, 200));
    // ASSERT inside check returns only from check, not from the test. The range test keeps counts
    // from being indexed out of range after a failed check.
    if (out.status >= 0 && out.status <= 2) ++counts[out.status];
  }
  // The generator must reach every outcome, or it tests little.
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

TEST_F(FuzzTest, ActionGraphs) {
  Generator gen(777, root_);
  // Only the graph varies in this test; the call is always an rm -rf of the absolute src/a.py.
  const std::string input = Json{{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf " + root_ + "/src/a.py"}}}}.dump();
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 2000; ++i) {
    // Each iteration overwrites the graph in directory g before the run.
    t_.write("g/chat_action_graph.json", gen.graph_text());
    HookEnv env{std::nullopt, t_ / "g"};
    Outcome out = run_hook(env, [&] { return std::optional<std::string>(input); }, [] { return NOW; });
    check(out, "graph " + std::to_string(i));
    if (out.status >= 0 && out.status <= 2) ++counts[out.status];
  }
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

TEST_F(FuzzTest, DeepNestingDoesNotOverflow) {
  // Valid JSON nested a million levels deep. It must allow the call without overflowing the stack,
  // both as hook input and as the graph's "actions" value.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  Outcome out = run_hook({}, [&] { return std::optional<std::string>(deep); }, [] { return NOW; });
  EXPECT_EQ(out.status, 0);
  t_.write("deep/chat_action_graph.json", "{\"actions\": " + deep + "}");
  HookEnv env{std::nullopt, t_ / "deep"};
  const std::string input = Json{{"tool_name", "Write"}, {"tool_input", {{"file_path", root_ + "/src/a.py"}}}}.dump();
  EXPECT_EQ(run_hook(env, [&] { return std::optional<std::string>(input); }, [] { return NOW; }).status, 0);
}

// The built program on a sample of the same inputs: no signal, a status in
// {0, 1, 2}, and the same report on both streams.
TEST_F(FuzzTest, BuiltProgram) {
  testing::InstalledCopy bin;
  Generator gen(4242, root_);
  for (int i = 0; i < 300; ++i) {
    std::string input = gen.hook_input();
    auto r = bin.run(input, root_, {{"BR_DATA_DIR", root_ + "/.brindle"}});
    ASSERT_EQ(r.signal, 0) << input.substr(0, 200);
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << input.substr(0, 200);
    // The report is written to both streams, so the two must match, and both are empty exactly
    // when the call is allowed.
    ASSERT_EQ(r.out, r.err);
    ASSERT_EQ(r.out.empty(), r.status == 0);
  }
}

}  // namespace
}  // namespace guardrail
