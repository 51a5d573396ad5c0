// Runs the built program the way the assistant does: hook input on standard
// input, the report on standard output and standard error, the verdict in the
// exit status. Action times are relative to the real clock.
#include "guardrail/hook.h"
#include "guardrail/test_support.h"

#include "common/json.h"
#include "common/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace guardrail {
namespace {

using korvane::Json;
using testing::action;
using testing::action_graph;
using testing::kExampleReport;
using testing::InstalledCopy;
using testing::RunResult;
using testing::TempDir;

std::string bash_input(const std::string& cmd) {
  return Json{{"tool_name", "Bash"}, {"tool_input", {{"command", cmd}}}}.dump();
}

std::string write_input(const std::string& path) {
  return Json{{"tool_name", "Write"}, {"tool_input", {{"file_path", path}, {"content", "x"}}}}.dump();
}

void expect_silent_allow(const RunResult& r, const std::string& what) {
  EXPECT_EQ(r.signal, 0) << what;
  EXPECT_EQ(r.status, 0) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err, "") << what;
}

class GuardrailProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::int64_t now = std::time(nullptr);
    root_ = t_.mkdir("p");
    t_.mkdir("p/sub");
    t_.write("p/.brindle/chat_action_graph.json",
             action_graph({action("read", "src/legacy/auth.ts", now - 1500),
                           action("register_edit", "src/legacy/auth.ts", now - 600),
                           action("edit_observation", "src/legacy/auth.ts", now - 300),
                           action("register_edit", t_ / "q/outside.py", now - 120)}));
  }
  InstalledCopy bin_;
  TempDir t_;
  std::string root_;
};

TEST_F(GuardrailProgramTest, WorkedExampleBlocksOnBothStreams) {
  const std::string& report = kExampleReport;
  RunResult r = bin_.run(bash_input("rm -rf src/legacy/auth.ts"), root_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, report);
}

TEST_F(GuardrailProgramTest, WarningOnBothStreams) {
  RunResult r = bin_.run(write_input("src/legacy/auth.ts"), root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Korvane Guardrail [WARNING]");
  EXPECT_EQ(r.err, r.out);
}

TEST_F(GuardrailProgramTest, SilentAllows) {
  struct Case {
    std::string input;
    std::map<std::string, std::string> env;
  } cases[] = {
      {bash_input("rm -rf src/legacy/auth.ts"), {{"BR_GUARDRAIL", "0"}}},
      {"", {}},
      {"[]", {}},
      {"{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts\"", {}},
      {"\xef\xbb\xbf" + bash_input("rm -rf src/legacy/auth.ts"), {}},
      {"{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"rm -rf src/legacy/auth.ts\xc3\"}}", {}},
      {bash_input("ls -la"), {}},
      {bash_input("rm -rf build"), {}},
      {Json{{"tool_name", "Read"}, {"tool_input", {{"file_path", "src/legacy/auth.ts"}}}}.dump(), {}},
      {bash_input("rm -rf src/legacy/auth.ts"), {{"BR_DATA_DIR", t_ / "none/.brindle"}}},
  };
  for (const auto& c : cases) expect_silent_allow(bin_.run(c.input, root_, c.env), c.input);
}

// A report that meets a file size limit is one that cannot be delivered:
// the call is allowed, and the hook is not ended by the signal.
TEST_F(GuardrailProgramTest, ReportBeyondTheFileSizeLimitAllows) {
  const korvane::testing::RunOptions options =
      bin_.options_for(bash_input("rm -rf src/legacy/auth.ts"), root_, {});
  const RunResult r = korvane::testing::run_program(
      {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\"", bin_.program()}, options);
  expect_silent_allow(r, "ulimit -f 0");
}

TEST_F(GuardrailProgramTest, OffSwitchValuesThatKeepItOn) {
  for (const char* v : {"1", "00", " 0", "false", "off", ""}) {
    EXPECT_EQ(bin_.run(bash_input("rm -rf src/legacy/auth.ts"), root_, {{"BR_GUARDRAIL", v}}).status, 2) << v;
  }
}

// A target outside every project leaves the search to the working
// directory's chain; without a project up that chain there is nothing to do.
TEST_F(GuardrailProgramTest, WorkingDirectoryChainComesLast) {
  const std::string outside = t_ / "q/outside.py";
  EXPECT_EQ(bin_.run(write_input(outside), root_ + "/sub").status, 1);
  expect_silent_allow(bin_.run(write_input(outside), t_.path()), "cwd outside the project");
  // Relative targets are resolved against the working directory.
  EXPECT_EQ(bin_.run(write_input("../src/legacy/auth.ts"), root_ + "/sub").status, 1);
  expect_silent_allow(bin_.run(write_input("src/legacy/auth.ts"), root_ + "/sub"), "wrong relative path");
}

// Large action graphs and large hook inputs are read with memory of their
// own (main.cc); the program must decide exactly as the library does.
TEST_F(GuardrailProgramTest, LargeInputsDecideAsTheLibrary) {
  const std::int64_t now = std::time(nullptr);
  const char* const kinds[] = {"read", "read_cache_hit", "register_edit", "edit_observation"};
  std::vector<std::string> actions;
  for (int i = 0; i < 15000; ++i) {
    const int file = i * 7 % 600;
    const std::string path = "src/m" + std::to_string(file % 20) + "/f" + std::to_string(file) + ".ts";
    actions.push_back(action(kinds[i % 4], path, now - (15000 - i) * 2));
  }
  // Escaped text, which the walk unescapes.
  actions.push_back(R"({"kind": "register_edit", "payload": {"file": "src/\u00e9t\u00e9.ts", "note": "a\"b"}, )" +
                    ("\"ts\": " + std::to_string(now - 45) + "}"));
  t_.write("big/.brindle/chat_action_graph.json", action_graph(actions));
  const std::string big = t_ / "big";
  ASSERT_GT(std::filesystem::file_size(big + "/.brindle/chat_action_graph.json"), std::size_t(1) << 20);

  const std::string huge_content(std::size_t(3) << 20, 'x');
  const std::string inputs[] = {
      bash_input("rm -rf src/m13/f293.ts"),
      bash_input("rm -rf src/m0/f0.ts src/m1/f1.ts; rm -f " + big + "/src/\u00e9t\u00e9.ts"),
      bash_input("rm -rf src/m3/nothing.ts"),
      Json{{"tool_name", "Write"},
           {"tool_input", {{"file_path", "src/m13/f593.ts"}, {"content", huge_content}}}}.dump(),
      write_input("src/m13/f593.ts"),
  };
  const int statuses[] = {2, 1, 0, 1, 1};
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    const std::string& input = inputs[i];
    const RunResult r = bin_.run(input, big);
    EXPECT_EQ(r.status, statuses[i]) << input.substr(0, 80);
    // The library's run, in the program's working directory.
    const std::string here = korvane::current_dir();
    ASSERT_EQ(::chdir(big.c_str()), 0);
    const Outcome want = run_hook({}, [&] { return std::optional<std::string>(input); }, [&] { return now; });
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(r.status, want.status) << input.substr(0, 80);
    EXPECT_EQ(r.out, want.report) << input.substr(0, 80);
    EXPECT_EQ(r.err, want.report) << input.substr(0, 80);
  }
}

// A target's verdict does not depend on its length: "src/../" repeated until
// the path is just under, then just over, the longest path the system opens
// resolves to the same file either way, for a file tool and for rm -rf alike.
TEST(GuardrailLongPathTest, DecidedLikeAShorterPath) {
  InstalledCopy bin;
  TempDir t;
  const std::int64_t now = std::time(nullptr);
  const std::string root = t.mkdir("p");
  t.write("p/.brindle/chat_action_graph.json", action_graph({action("register_edit", "src/a.py", now - 600),
                                                             action("register_edit", "src/a.py", now - 300)}));
  constexpr std::size_t kLongest = 4096;  // PATH_MAX: the system refuses longer paths unread
  const std::string step = "src/../";
  struct Spelling {
    std::string lead;  // before the repeated steps
    std::map<std::string, std::string> env;
  } spellings[] = {{"", {}}, {root + "/", {}}, {"~/", {{"HOME", root}}}};
  for (const auto& s : spellings) {
    // The most steps that keep the path shorter than kLongest, then one more.
    const std::size_t below = (kLongest - 1 - s.lead.size() - std::string("src/a.py").size()) / step.size();
    std::optional<RunResult> shorter[3];
    for (const std::size_t reps : {below, below + 1}) {
      std::string path = s.lead;
      for (std::size_t i = 0; i < reps; ++i) path += step;
      path += "src/a.py";
      ASSERT_EQ(path.size() < kLongest, reps == below) << path.size();
      const std::string inputs[] = {
          Json{{"tool_name", "Edit"}, {"tool_input", {{"file_path", path}}}}.dump(),
          write_input(path),
          bash_input("rm -rf " + path),
      };
      const int statuses[] = {1, 1, 2};
      for (int i = 0; i < 3; ++i) {
        const RunResult r = bin.run(inputs[i], root, s.env);
        const std::string what = s.lead + " x" + std::to_string(reps) + ": " + inputs[i].substr(0, 40);
        EXPECT_EQ(r.status, statuses[i]) << what;
        if (reps == below) {
          shorter[i] = r;
        } else {
          EXPECT_EQ(r.out, shorter[i]->out) << what;
          EXPECT_EQ(r.err, shorter[i]->err) << what;
        }
      }
    }
  }
}

// Links count in a long path as in a short one: the path resolved so far is
// a real path, short however long the text, so each component is looked up
// in turn, and a link's ".." leads above the link's target, not back to the
// folder holding the link. Each long spelling (a "src/../" run of some 4,200
// bytes, before or after the link) decides as its short spelling does, for a
// file tool and for rm -rf alike; a report differs only in the command it
// quotes.
TEST(GuardrailLongPathTest, ThroughLinksLikeAShorterPath) {
  InstalledCopy bin;
  TempDir t;
  const std::int64_t now = std::time(nullptr);
  const std::string root = t.mkdir("p");
  t.mkdir("p/src/deep");
  t.mkdir("outside/folder");
  t.symlink(t / "outside/folder", "p/lnk");
  t.symlink("src/deep", "p/rel");
  t.write("p/.brindle/chat_action_graph.json", action_graph({action("register_edit", "target.py", now - 600),
                                                             action("register_edit", "target.py", now - 300)}));
  std::string steps;
  for (int i = 0; i < 600; ++i) steps += "src/../";
  ASSERT_GT(steps.size(), std::size_t(4096));
  const struct Case {
    bool bash;  // rm -rf, else Write
    std::string long_form;
    std::string short_form;
    int status;
  } cases[] = {
      {false, "lnk/../" + steps + "target.py", "lnk/../target.py", 0},
      {false, "rel/../../" + steps + "target.py", "rel/../../target.py", 1},
      {false, steps + "lnk/../target.py", "lnk/../target.py", 0},
      {true, "lnk/../" + steps + "target.py", "lnk/../target.py", 0},
      {true, "rel/../../" + steps + "target.py", "rel/../../target.py", 2},
      {true, root + "/" + steps + "rel/../../target.py", root + "/rel/../../target.py", 2},
      {false, "~/" + steps + "lnk/../target.py", "~/lnk/../target.py", 0},
  };
  const std::map<std::string, std::string> env = {{"HOME", root}};
  for (const auto& c : cases) {
    auto input = [&](const std::string& path) { return c.bash ? bash_input("rm -rf " + path) : write_input(path); };
    const RunResult shorter = bin.run(input(c.short_form), root, env);
    const RunResult longer = bin.run(input(c.long_form), root, env);
    ASSERT_EQ(shorter.status, c.status) << c.short_form;
    std::string want = shorter.out;
    if (c.bash && c.status != 0) {
      const std::size_t op = want.find("Operation: bash: ");
      ASSERT_NE(op, std::string::npos) << want;
      const std::size_t op_end = want.find('\n', op);
      want.replace(op, op_end - op, "Operation: bash: rm -rf " + c.long_form.substr(0, 120 - 7));
    }
    const std::string what = (c.bash ? "rm -rf " : "Write ") + c.short_form + ", spelled long";
    EXPECT_EQ(longer.status, shorter.status) << what;
    EXPECT_EQ(longer.out, want) << what;
    EXPECT_EQ(longer.err, want) << what;
  }
}

// A command of half a million targets is decided holding little per target:
// the program's peak memory stays within a small multiple of its input.
TEST_F(GuardrailProgramTest, ManyTargetsTakeLittleMemory) {
  if (korvane::testing::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's allocator pads and quarantines every block";
  }
  std::string cmd;
  for (int i = 0; i < 500000; ++i) cmd += "rm -rf src/cold/f" + std::to_string(i) + ".py; ";
  cmd += "rm -rf src/legacy/auth.ts";
  const std::string input = bash_input(cmd);
  const auto [r, peak] = bin_.run_measuring_memory(input, root_);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("\n  src/legacy/auth.ts  [read 1\xc3\x97, edited 2\xc3\x97, "), std::string::npos) << r.out;
  EXPECT_LT(peak, 6 * input.size()) << "input " << input.size();
}

// The program is copied alone: every library it loads is the system's.
TEST_F(GuardrailProgramTest, NeedsNoLibraryBesideIt) {
  std::string cmd = "env -u LD_LIBRARY_PATH ldd " + bin_.program() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("libguardrail"), std::string::npos) << out;
  EXPECT_EQ(out.find(bin_.dir()), std::string::npos) << out;
}

// The action graph is mapped; a writer truncating it meanwhile makes the
// read raise SIGBUS, which must still allow the call silently. The signal is
// sent while the program waits for its input, its handlers in place.
TEST_F(GuardrailProgramTest, BusErrorAllowsSilently) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const std::string out_path = t_ / "bus.out";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(in[1]);
    ::execl(bin_.program().c_str(), "guardrail", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // Blocked in read(2) (system call 0) on its standard input.
  const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
  bool waiting = false;
  for (int i = 0; i < 500 && !waiting; ++i) {
    std::ifstream f(syscall_file);
    std::string nr;
    waiting = (f >> nr) && nr == "0";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting);
  ::kill(pid, SIGBUS);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(in[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream out(out_path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "");
}

// An action graph that is not a regular file allows the call at once: a FIFO
// would keep its open waiting for a writer, a device never ends. Each run has
// a deadline, so a hang fails the test instead of stopping it.
TEST(GuardrailGraphFileTest, NotARegularFileAllowsAtOnce) {
  InstalledCopy bin;
  struct Case {
    const char* name;
    std::function<void(const std::string& graph)> make;
  } cases[] = {
      {"fifo", [](const std::string& g) { ASSERT_EQ(::mkfifo(g.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const std::string& g) { std::filesystem::create_symlink("/dev/zero", g); }},
      {"link to /dev/urandom", [](const std::string& g) { std::filesystem::create_symlink("/dev/urandom", g); }},
      {"directory", [](const std::string& g) { std::filesystem::create_directory(g); }},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string root = t.mkdir("p");
    t.mkdir("p/.brindle");
    c.make(t / "p/.brindle/chat_action_graph.json");
    for (const std::string& input : {bash_input("rm -rf src/a.py"), write_input(t / "p/src/a.py")}) {
      expect_silent_allow(bin.run_with_deadline(input, root, 20), std::string(c.name) + ": " + input);
    }
  }
}

// A directory without search permission hides what lies below it: the search
// passes over the inner project and finds the outer one.
TEST_F(GuardrailProgramTest, UnsearchableDirectoryCountsAsAbsent) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  TempDir t;
  std::int64_t now = std::time(nullptr);
  t.write("p/.brindle/chat_action_graph.json",
          action_graph({action("register_edit", "locked/a.py", now)}));
  t.write("p/locked/.brindle/chat_action_graph.json", "{}");
  for (const std::string& d : {t.path(), bin_.dir(), t / "p", t / "p/.brindle"}) ::chmod(d.c_str(), 0755);
  ::chmod((t / "p/locked").c_str(), 0);

  InstalledCopy unprivileged;
  ::chmod(unprivileged.dir().c_str(), 0755);
  // Runs the copy as nobody; root would read through the permissions.
  std::string script = "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                       unprivileged.program();
  TempDir io;
  ::chmod(io.path().c_str(), 0755);
  io.write("in", write_input(t / "p/locked/a.py"));
  std::string cmd = "cd / && env -u LD_LIBRARY_PATH -u BR_DATA_DIR -u BR_GUARDRAIL sh -c '" + script +
                    "' < " + io / "in" + " > " + io / "out" + " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  ::chmod((t / "p/locked").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
}

}  // namespace
}  // namespace guardrail
