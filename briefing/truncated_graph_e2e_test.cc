// End to end: the programs that read a stored graph (br retrieve, br prime,
// briefing) or a scanner's previous graph (codemap) run while another
// process truncates that file in place and writes it again, over and over,
// as an editor saving in place or a full disk would. A run may fail, but only
// with its error message and status 1, never by a signal; the scanner then
// counts the file as unusable and scans on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "briefing/test_support.h"
#include "common/paths.h"

namespace briefing {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

// While it lives, another process empties `path` in place (as `: > path`
// does) and writes `text` back into it, over and over.
class Truncating {
 public:
  Truncating(const std::string& path, const std::string& text) : pid_(::fork()) {
    if (pid_ != 0) return;
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) ::_exit(1);
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) ::_exit(1);
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }
  ~Truncating() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Truncating(const Truncating&) = delete;
  Truncating& operator=(const Truncating&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

class TruncatedGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = tmp_ / "inst";
    fs::create_directories(inst_ + "/data");
    for (const char* f : {"briefing", "br", "codemap", "libbriefing.so", "libbr.so", "libcodemap.so",
                          "libkorvane_common.so"})
      fs::copy_file(std::string(KORVANE_BIN_DIR) + "/" + f, inst_ + "/" + f);
    proj_ = tmp_ / "proj";
    fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples/shop", proj_, fs::copy_options::recursive);
  }

  RunResult run(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {inst_ + "/" + words[0]};
    argv.insert(argv.end(), words.begin() + 1, words.end());
    return testing::run_program(argv, proj_, {{"PATH", "/usr/bin:/bin"}}, tmp_.path());
  }

  testing::TempDir tmp_;
  std::string inst_, proj_;
};

TEST_F(TruncatedGraph, ReadersFailWithTheirErrorNeverBySignal) {
  constexpr int kRounds = 25;
  const std::string text = testing::large_graph("/nowhere", std::size_t(20) << 20);
  const std::string stored = inst_ + "/data/info_graph.json";
  const std::string previous = tmp_ / "scan/info_graph.json";
  struct Case {
    std::vector<std::string> words;
    std::string file;
    const char* prefix;  // of the error line; empty: the run must succeed
  };
  const std::vector<Case> cases = {
      {{"br", "retrieve", "--query", "payment session flow", "--json"}, stored, "br: error: "},
      {{"br", "prime", "--query", "payment session flow"}, stored, "br: error: "},
      {{"briefing", "payment session flow", proj_}, stored, "briefing: "},
      {{"codemap", "--root", proj_, "--out", previous}, previous, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    testing::write_text(c.file, text);
    const Truncating writer(c.file, text);
    ASSERT_TRUE(writer.started());
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      const RunResult r = run(c.words);
      if (r.signal != 0) {
        ADD_FAILURE() << "round " << round << " ended by signal " << r.signal;
        break;
      }
      if (r.status == 0) continue;
      ++failed;
      // The file was caught cut short, or cut and partly written again; the
      // message names it and ends with the scan that rebuilds it.
      const std::string named = std::string(c.prefix) + "graph file " + korvane::resolve(c.file);
      const std::string advice = "; run: br scan --root " + korvane::resolve(proj_) + "\n";
      const bool clear = *c.prefix != '\0' && r.status == 1 &&
                         (r.err == named + " changed while being read" + advice ||
                          (r.err.starts_with(named + " is not valid JSON: ") &&
                           r.err.ends_with(advice)));
      if (!clear) {
        ADD_FAILURE() << "round " << round << ": status " << r.status << "\n" << r.err;
        break;
      }
    }
    std::cout << "[          ] " << failed << " of " << kRounds << " runs failed cleanly\n";
  }
}

}  // namespace
}  // namespace briefing
