// Every program that ends through run_main, run from a private copy of the
// bin directory the way scripts run it: what it says and the status it ends
// with when its standard output cannot be written or its output file meets a
// file size limit.
#include "common/testing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The programs, their libraries and grammars.
std::vector<std::string> install_files() {
  std::vector<std::string> names = {"br", "briefing", "brc-claude", "codemap", "syntaxmap",
                                    "grammars"};
  for (const auto& entry : fs::directory_iterator(KORVANE_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("lib") && name.ends_with(".so")) names.push_back(name);
  }
  return names;
}

struct Result {
  int status = -1;  // 128 + the signal when a signal ended it
  std::string err;
};

class Programs : public ::testing::Test {
 protected:
  testing::CopiedInstall install{KORVANE_BIN_DIR, install_files(), "bin"};
  const testing::TempDir& dir = install.root();
  const std::string work = dir / "work";

  void SetUp() override {
    // One file of a good size: each graph is longer than 512 bytes.
    std::string source = "import { db } from './db';\n";
    for (int i = 0; i < 20; ++i) {
      source += "export function checkout" + std::to_string(i) + "() { return db; }\n";
    }
    testing::write_text(work + "/proj/src/cart.ts", source);
    testing::write_text(work + "/proj/src/db.ts", "export const db = {};\n");
    // The stored graph that br's readers, briefing and the launcher read: of
    // the work folder, where they run.
    ASSERT_EQ(run("br scan --root .", "").status, 0);
  }

  // Runs `command` (a program of the copy and its words) in the work folder
  // through the shell, with the redirection `stdout` and after the shell
  // commands `setup`.
  Result run(const std::string& command, const std::string& stdout_to,
             const std::string& setup = "") {
    const std::string err = dir / "err";
    const std::string line = "cd '" + work + "' && " + setup + "env -u LD_LIBRARY_PATH '" +
                             install.bin() + "'/" + command + " </dev/null 2>'" + err + "' " +
                             (stdout_to.empty() ? ">/dev/null" : stdout_to);
    const int raw = std::system(line.c_str());
    Result r;
    if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) r.status = 128 + WTERMSIG(raw);
    r.err = testing::read_text(err);
    return r;
  }
};

// Output that never reached its reader is no success, however a program
// writes it: each says so with the system's reason, status 1.
TEST_F(Programs, StandardOutputThatCannotBeWritten) {
  const struct {
    const char* command;
    const char* prefix;  // of every error message of the program
  } commands[] = {
      {"codemap --root proj --out out/g.json", "codemap: error: "},
      {"codemap --help", "codemap: error: "},
      {"syntaxmap --root proj --out out/g.json", "syntaxmap: error: "},
      {"br scan --root .", "br: error: "},
      {"br retrieve --query checkout", "br: error: "},
      {"br retrieve --query checkout --json", "br: error: "},
      {"br prime --query checkout", "br: error: "},
      {"br stats", "br: error: "},
      {"br --help", "br: error: "},
      {"briefing checkout .", "briefing: "},
      {"brc-claude --dry-run -r . checkout", "[brc] Error: "},
  };
  const struct {
    const char* redirection;
    const char* reason;
  } outputs[] = {
      {">/dev/full", "No space left on device"},
      {">&-", "Bad file descriptor"},
  };
  for (const auto& c : commands) {
    for (const auto& o : outputs) {
      SCOPED_TRACE(std::string(c.command) + " " + o.redirection);
      const Result r = run(c.command, o.redirection);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string(c.prefix) + "cannot write to standard output: " + o.reason +
                           "\n");
    }
  }
  // A usage error writes nothing there and keeps its status.
  const Result usage = run("br bogus", ">&-");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err.find("standard output"), std::string::npos) << usage.err;
}

// An output file that meets the file size limit is a failed write like any
// other, named as asked for; the program is not killed by the signal.
TEST_F(Programs, OutputBeyondTheFileSizeLimit) {
  const struct {
    const char* command;
    std::string err;
  } cases[] = {
      {"codemap --root proj --out out/g.json",
       "codemap: error: cannot write out/g.json: File too large\n"},
      {"syntaxmap --root proj --out out/g.json",
       "syntaxmap: error: cannot write out/g.json: File too large\n"},
      {"br scan --root .",
       "br: error: cannot write " + install.bin() + "/data/info_graph.json: File too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The limit counts 512-byte blocks; the message still fits.
    const Result r = run(c.command, "", "ulimit -f 1 && ");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace korvane
