// Every program that ends through run_main, run from a private copy of the
// bin directory the way scripts run it: what it says and the status it ends
// with when its standard output cannot be written, its output file meets a
// file size limit, or it may open only a few descriptors.
#include "common/json.h"
#include "common/testing.h"
#include "common/testing_descriptors.h"
#include "common/testing_readme.h"
#include "common/text.h"
#include "common/testing_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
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

// An output that names one of the program's own descriptors is written
// through it, at its place in the stream, whatever stands behind it: a file
// opened for appending keeps its earlier lines and gets the graph, then the
// report lines; a pipe gets both in the same order. The file is not read as
// a previous graph either: what it held before the run would otherwise lend
// its summaries to the new graph.
TEST_F(Programs, AnOutputThatIsAnOwnDescriptorIsWrittenThroughIt) {
  const struct {
    std::string command;  // run in work/ref for the graph and report expected
    std::string out;      // a link to it in work/own, or the path itself
    std::string link_to;  // empty: no link
    std::string redirection;  // of standard output, in work/own
    bool through_stdout;      // the log is standard output; else descriptor 3
  } cases[] = {
      {"codemap --root ../proj", "out.json", "/dev/stdout", ">>../log", true},
      {"codemap --root ../proj", "out.json", "/dev/stdout", ">../log", true},
      {"codemap --root ../proj", "out.json", "/dev/stdout", "| cat >>../log", true},
      {"codemap --root ../proj", "out.json", "/proc/self/fd/3", ">../report 3>>../log", false},
      {"syntaxmap --root ../proj", "out.json", "/dev/stdout", ">>../log", true},
      {"syntaxmap --root ../proj", "out.json", "/dev/fd/3", ">../report 3>>../log", false},
      {"br scan --root ../proj", "/dev/stdout", "", ">>../log", true},
      {"br scan --root ../proj", "/dev/stdout", "", "| cat >>../log", true},
      {"br scan --root ../proj", "/dev/fd/3", "", ">../report 3>>../log", false},
  };
  const std::string log = work + "/log";
  const std::string report = work + "/report";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " --out " + c.out + " " + c.redirection);
    fs::remove_all(work + "/ref");
    fs::remove_all(work + "/own");
    fs::create_directories(work + "/ref");
    fs::create_directories(work + "/own");
    const std::string expected_report = dir / "expected_report";
    ASSERT_EQ(run(c.command + " --out out.json", ">'" + expected_report + "'", "cd ref && ").status,
              0);
    const std::string graph = testing::read_text(work + "/ref/out.json");
    // What the log holds before: the graph of this very tree with other
    // summaries, which a scan that took it for its previous graph would keep.
    std::string earlier = graph;
    for (std::size_t at = 0; (at = earlier.find("\"summary\": \"", at)) != std::string::npos;) {
      at += 12;
      earlier.insert(at, "EARLIER ");
    }
    ASSERT_NE(earlier, graph);
    testing::write_text(log, earlier);
    if (!c.link_to.empty()) fs::create_symlink(c.link_to, work + "/own/" + c.out);
    const Result r = run(c.command + " --out " + c.out, c.redirection, "cd own && ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The shell's ">" emptied the log; ">>" and the pipe keep it.
    const std::string kept = c.redirection.starts_with(">../log") ? "" : earlier;
    const std::string got = testing::read_text(log);
    const std::string report_got = c.through_stdout ? got.substr(std::min(got.size(), kept.size() + graph.size()))
                                                    : testing::read_text(report);
    EXPECT_TRUE(got.starts_with(kept + graph)) << got.substr(0, 300);
    if (!c.through_stdout) {
      EXPECT_EQ(got, kept + graph);
    }
    std::string want_report = testing::read_text(expected_report);
    if (c.command.starts_with("br ")) {
      // br names the file it wrote as the path resolves; only the counts are
      // compared.
      want_report.resize(want_report.find("Wrote: "));
      EXPECT_TRUE(report_got.starts_with(want_report + "Wrote: ")) << report_got;
    } else {
      EXPECT_EQ(report_got, want_report);
    }
    // The symbol index stays beside the name given.
    if (!c.command.starts_with("br ")) {
      EXPECT_EQ(testing::read_text(work + "/own/symbol_index.json"),
                testing::read_text(work + "/ref/symbol_index.json"));
    }
    // The descriptor was written through, never replaced by name.
    EXPECT_FALSE(fs::exists(work + "/own/out.json") && !fs::is_symlink(work + "/own/out.json"));
  }
}

// Whether a thread of `pid` waits in the open of a FIFO for the other end.
// Threads come and go (and the process ends) while they are looked at: one
// that is gone waits for nothing.
bool waits_for_fifo_partner(pid_t pid) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    if (wchan && std::getline(wchan, where) && where == "wait_for_partner") return true;
  }
  return false;
}

// A scanner looks for its previous graph at --out; when that is a FIFO it
// must not open it even for a moment. A writer that waits for the FIFO's
// reader would be let in by such an open and left with a FIFO that has none
// (its next write killing it by SIGPIPE). Here that writer is still waiting
// when the scanner itself waits to write into the FIFO, and both get in once
// the real reader comes.
TEST_F(Programs, APreviousGraphLookLetsNoWaitingWriterIntoAFifo) {
  for (const char* program : {"codemap", "syntaxmap"}) {
    SCOPED_TRACE(program);
    const std::string fifo = work + "/fifo.json";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    int told[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Never left waiting for ever, whatever becomes of the test.
      ::alarm(300);
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      (void)!::write(told[1], fd >= 0 ? "o" : "x", 1);
      ::_exit(fd >= 0 ? 0 : 1);
    }
    ::close(told[1]);
    // A failure on the way leaves no writer behind.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } reaper{writer};
    // The writer waits in its open before the scanner starts.
    bool writer_waits = false;
    for (int i = 0; i < 5000 && !writer_waits; ++i) {
      writer_waits = waits_for_fifo_partner(writer);
      if (!writer_waits) ::usleep(1000);
    }
    if (!writer_waits) {
      ::close(told[0]);
      GTEST_SKIP() << "the system does not tell where a process waits";
    }

    testing::RunOptions options;
    options.capture = dir / "fifo_run.";
    options.cwd = work;
    options.stdin_from = testing::RunOptions::Stdin::kDevNull;
    options.env = testing::environment_with({"LD_LIBRARY_PATH"});
    const pid_t scanner = testing::start_program(
        {install.bin() + "/" + program, "--root", "proj", "--out", "fifo.json"}, options);
    // The scanner is done with any look for its previous graph once it
    // waits to write.
    bool scanner_waits = false;
    for (int i = 0; i < 120000 && !scanner_waits; ++i) {
      scanner_waits = waits_for_fifo_partner(scanner);
      siginfo_t ended{};
      if (::waitid(P_PID, static_cast<id_t>(scanner), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          ended.si_pid == scanner) {
        break;
      }
      if (!scanner_waits) ::usleep(1000);
    }
    EXPECT_TRUE(scanner_waits);
    pollfd note{told[0], POLLIN, 0};
    EXPECT_EQ(::poll(&note, 1, 0), 0) << "the waiting writer was let in";
    EXPECT_TRUE(waits_for_fifo_partner(writer));
    const std::string graph = testing::read_fifo_while_running(fifo, scanner);
    const testing::RunResult r = testing::finish_program(scanner, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(graph.starts_with("{\n  \"root\": ")) << graph.substr(0, 100);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(told[0]);
  }
}

// With few descriptors to open, the scan's workers share them, so every run
// gives what a run without the limit gives; where even that cannot be (no
// descriptor left for a single worker), the run fails with the system's
// reason, and the earlier graph and index (or their absence, for a first
// build) are as they were. Never a graph with files missing, nor one built
// without the earlier graph's records: those of a scanner are doctored, so
// that a run that lost them shows.
TEST_F(Programs, FewDescriptorsGiveTheWholeOutputOrNone) {
  if (!testing::kTableCanBeFilled) GTEST_SKIP() << "the sanitizer needs descriptors of its own";
  // A few hundred files in a dozen folders, so that the walk and the reads
  // are shared out; a folder link and a file link inside the project.
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 20; ++f) {
      const std::string n = std::to_string(f);
      testing::write_text(work + "/proj/mod" + std::to_string(d) + "/pay" + n + ".ts",
                          "import { pay" + std::to_string((f + 1) % 20) + " } from './pay" +
                              std::to_string((f + 1) % 20) + "';\nexport function pay" + n +
                              "(session) { return session; }\n");
    }
  }
  fs::create_directory_symlink("mod3", work + "/proj/alias");
  fs::create_symlink("mod1/pay1.ts", work + "/proj/linked.ts");
  const std::string later = work + "/proj/mod0/later.py";
  const std::string stored = install.bin() + "/data/info_graph.json";
  const std::string out = dir / "out";
  const struct {
    std::string command;
    std::vector<std::string> files;
    // The files are there from a run before the last change to the project;
    // otherwise the run is the first build of br's stored graph.
    bool earlier;
    // The earlier graph (the first file) has file records that the run
    // keeps as they stand where the file is unchanged.
    bool reused;
  } cases[] = {
      {"codemap --root proj --out ../cm/info_graph.json",
       {dir / "cm/info_graph.json", dir / "cm/symbol_index.json"}, true, true},
      {"syntaxmap --root proj --out ../sm/info_graph.json",
       {dir / "sm/info_graph.json", dir / "sm/symbol_index.json"}, true, true},
      {"br scan --root .", {stored}, true, false},
      {"br retrieve --query 'pay session' --json", {stored}, false, false},
      {"briefing 'pay session' .", {stored}, false, false},
      {"brc-claude --dry-run -r . 'pay session'", {stored}, false, false},
  };
  // Summaries that no scan makes, in the file records of an earlier graph.
  const auto doctor = [](const std::string& graph_path) {
    Json graph = parse_json(testing::read_text(graph_path));
    for (Json& node : graph.at("nodes")) {
      if (node.at("kind") == "file") node["summary"] = "doctored: " + node.value("summary", "");
    }
    testing::write_text(graph_path, dump_json(graph));
  };
  // The time a build took, which differs from run to run.
  const std::regex took(R"( in [0-9.]+s)");
  const auto run_limited = [&](const std::string& command, int limit) {
    // Set by prlimit, after the shell's redirections: the shell keeps
    // copies of the descriptors it redirects at 10 and above. What the test
    // itself was started with (from a test runner, say) is closed, so the
    // limit is what the program has.
    const std::string setup =
        limit > 0 ? "/usr/bin/prlimit --nofile=" + std::to_string(limit) +
                        " 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- "
                  : "";
    Result r = run(command, ">'" + out + "'", setup);
    r.err = std::regex_replace(r.err, took, " in Ns");
    return std::make_pair(r, testing::read_text(out));
  };
  const auto contents = [](const std::vector<std::string>& files) {
    std::map<std::string, std::optional<std::string>> got;
    for (const std::string& f : files) {
      got[f] = fs::exists(f) ? std::optional(testing::read_text(f)) : std::nullopt;
    }
    return got;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(stored);
    fs::remove(later);
    if (c.earlier) {
      ASSERT_EQ(run_limited(c.command, 0).first.status, 0);
    }
    if (c.reused) doctor(c.files[0]);
    testing::write_text(later, "def later():\n    return 1\n");
    const auto before = contents(c.files);
    const auto restore = [&] {
      for (const auto& [f, text] : before) {
        fs::remove(f);
        if (text) testing::write_text(f, *text);
      }
    };
    restore();
    const auto [expected, expected_out] = run_limited(c.command, 0);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const auto expected_files = contents(c.files);
    ASSERT_NE(expected_files, before);
    if (c.reused) {
      ASSERT_NE(expected_files.at(c.files[0])->find("doctored: "), std::string::npos);
    }
    for (int limit : {4, 5, 6, 7, 8, 9, 10, 12, 16, 64}) {
      SCOPED_TRACE(limit);
      restore();
      const auto [r, r_out] = run_limited(c.command, limit);
      if (r.status == 0) {
        EXPECT_EQ(r.err, expected.err);
        EXPECT_EQ(r_out, expected_out);
        EXPECT_TRUE(contents(c.files) == expected_files) << "the files differ";
        continue;
      }
      // Eight descriptors leave room for the work of one worker at least.
      EXPECT_LT(limit, 8) << r.err;
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.find("cannot ") != std::string::npos &&
                  r.err.ends_with(": Too many open files\n"))
          << r.err;
      EXPECT_TRUE(contents(c.files) == before) << "the earlier files changed";
    }
  }
}

// A name that reaches a descriptor of the program that it was not handed
// (closed when it started, or opened by the program itself meanwhile) is no
// output of the user's: the run is refused before anything is written, with
// no report line, and whatever a closed standard descriptor was held open
// with in the meantime gets nothing.
TEST_F(Programs, ADescriptorNameNotHandedOverIsRefused) {
  const struct {
    std::string command;
    std::string out;
    std::string link_to;      // out is a link to this; empty: no link
    // Besides standard output's; closes the descriptor named, should the
    // test have been started with it.
    std::string redirection;
  } cases[] = {
      {"codemap", "/dev/stdin", "", "<&-"},
      {"br scan", "/dev/fd/0", "", "0<&-"},
      {"syntaxmap", "/dev/fd/7", "", "7>&-"},
      {"codemap", "out.json", "/dev/fd/3", "3>&-"},
      {"syntaxmap", "out.json", "/proc/self/fd/5", "5>&-"},
      {"br scan", "out.json", "/dev/fd/9", "9>&-"},
      {"codemap", "/dev/fd/4/g.json", "", "4>&-"},
      {"syntaxmap", "/proc/self/fd/6/g.json", "", "6>&-"},
  };
  const std::string stored = install.bin() + "/data/info_graph.json";
  const std::string stored_before = testing::read_text(stored);
  const std::string printed = dir / "printed";
  // What the output folder holds, by name and content.
  const auto snapshot = [](const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
      files[e.path().filename()] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                                  : testing::read_text(e.path());
    }
    return files;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " --out " + c.out + " " + c.redirection);
    fs::remove_all(work + "/own");
    testing::write_text(work + "/own/symbol_index.json", "earlier index");
    testing::write_text(work + "/own/info_graph_regex.json", "earlier regex graph");
    if (!c.link_to.empty()) fs::create_symlink(c.link_to, work + "/own/" + c.out);
    const auto before = snapshot(work + "/own");
    const Result r = run(c.command + " --root ../proj --out " + c.out,
                         ">'" + printed + "' " + c.redirection, "cd own && ");
    const std::string prog = c.command.substr(0, c.command.find(' '));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, prog + ": error: cannot write " + c.out + ": Bad file descriptor\n");
    EXPECT_EQ(testing::read_text(printed), "");
    EXPECT_EQ(snapshot(work + "/own"), before);
    EXPECT_TRUE(testing::read_text(stored) == stored_before) << "br's stored graph changed";
  }
}

// The symbol index (and syntaxmap's regex graph) goes beside the graph, but
// for an output that is one of the program's own descriptors or a device:
// their folders, /dev/fd and /dev, are no place for a project's file, so it
// goes to the working directory, and the report names it so. A FIFO keeps
// its index beside it.
TEST_F(Programs, TheSymbolIndexOfADescriptorOrADeviceGoesToTheWorkingDirectory) {
  const std::string log = work + "/log";
  const struct {
    std::string out;
    std::string redirection;  // standard output's first, in work/own
    std::string setup;
    std::string index;        // as the report names it, from work/own
  } cases[] = {
      {"/dev/stdout", ">>../log", "", "symbol_index.json"},
      {"/dev/fd/3", ">../report 3>>../log", "", "symbol_index.json"},
      {"/proc/self/fd/1", "| cat >>../log", "", "symbol_index.json"},
      {"/dev/null", ">../report", "", "symbol_index.json"},
      {"sub/fifo", ">../report", "mkfifo sub/fifo && { cat sub/fifo >../log & } && ",
       "sub/symbol_index.json"},
      {"sub/out.json", ">../report", "", "sub/symbol_index.json"},
  };
  const struct {
    const char* command;
    bool regex_graph;  // with --compare: the regex graph goes where the index would
  } commands[] = {{"codemap", false}, {"syntaxmap", false}, {"syntaxmap --compare", true}};
  for (const auto& command : commands) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command.command) + " --out " + c.out + " " + c.redirection);
      fs::remove_all(work + "/own");
      fs::create_directories(work + "/own/sub");
      fs::remove(log);
      const std::string report = work + "/report";
      fs::remove(report);
      const Result r = run(std::string(command.command) + " --root ../proj --out " + c.out,
                           c.redirection, "cd own && " + c.setup);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      std::string side = c.index;
      if (command.regex_graph) side.replace(side.find("symbol_index"), 12, "info_graph_regex");
      EXPECT_TRUE(fs::is_regular_file(work + "/own/" + side)) << side;
      if (!command.regex_graph) {
        // The report's last line names the index as it was written.
        const std::string text =
            fs::exists(report) ? testing::read_text(report) : testing::read_text(log);
        const std::size_t last = text.rfind("Symbol index: ");
        ASSERT_NE(last, std::string::npos) << text.substr(0, 300);
        EXPECT_TRUE(text.substr(last).starts_with("Symbol index: " + c.index + " ("))
            << text.substr(last);
      }
    }
  }
  EXPECT_FALSE(fs::exists("/dev/symbol_index.json"));
  EXPECT_FALSE(fs::exists("/dev/info_graph_regex.json"));
}

// The README's example of an output through a descriptor, run as written
// by an ordinary user (root may write into /dev, which hides a file put
// there), from a checkout with the programs on PATH.
TEST_F(Programs, TheReadmesDescriptorOutputExamplesRunAsWritten) {
  const std::string script = testing::readme_example_block("--out /dev/stdout >> build.log");
  ASSERT_NE(script, "");
  const std::string checkout = dir / "checkout";
  fs::create_directories(checkout);
  fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples", checkout + "/examples",
           fs::copy_options::recursive);
  std::string as_user;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
    as_user = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    }
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(checkout, fs::perms(0777));
  }
  const std::string err = dir / "err";
  testing::write_text(dir / "example.sh", script + "\n");
  const std::string line = "cd '" + checkout + "' && env -i PATH='" + install.bin() +
                           ":/usr/bin:/bin' " + as_user + "/bin/sh '" + (dir / "example.sh") +
                           "' </dev/null >/dev/null 2>'" + err + "'";
  const int raw = std::system(line.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << testing::read_text(err);
  EXPECT_EQ(testing::read_text(err), "");
  // One graph, then its report, for each line of the example.
  const std::string logged = testing::read_text(checkout + "/build.log");
  std::size_t graphs = 0;
  for (std::size_t at = 0; (at = logged.find("{\n  \"root\": ", at)) != std::string::npos; ++at) {
    ++graphs;
  }
  std::size_t lines = 0;
  for (std::string_view l : splitlines(script)) lines += contains(l, "--out /dev/");
  EXPECT_EQ(graphs, lines);
  EXPECT_NE(logged.find("Symbol index: symbol_index.json ("), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(checkout + "/symbol_index.json"));
}

}  // namespace
}  // namespace korvane
