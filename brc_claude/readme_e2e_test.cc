// End to end: the README's commands for running the assistant, read from the
// README itself and run as written from where it says, with the built
// programs installed the way the README installs them (links in
// ~/.local/bin to a private copy of the bin directory), the examples in a
// copied checkout and the recording stand-in as `claude` on PATH.
#include "brc_claude/test_support.h"
#include "common/paths.h"
#include "common/testing_readme.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brc_claude {
namespace {

using korvane::testing::readme;
using korvane::testing::readme_example_block;
using testing::Install;
using testing::read_nul_list;
using testing::read_text;
using testing::RunResult;
using testing::run_program;
using testing::TempDir;
namespace fs = std::filesystem;

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

TEST(ReadmeAssistant, ExamplesRunAsWrittenFromTheCheckout) {
  Install install;
  TempDir work;
  const std::string home = work / "home";
  const std::string checkout = work / "checkout";
  fs::create_directories(home + "/.local/bin");
  for (const char* program : {"br", "brc-claude", "briefing"}) {
    fs::create_symlink(install.bin + "/" + program, home + "/.local/bin/" + program);
  }
  fs::create_directories(checkout);
  fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples", checkout + "/examples",
           fs::copy_options::recursive);
  // Left over from another project: the README's commands store the graph of
  // the one they ask about.
  fs::copy(std::string(KORVANE_SOURCE_DIR) + "/examples/shop", work / "other",
           fs::copy_options::recursive);
  ASSERT_EQ(run_program({install.bin + "/br", "scan", "--root", work / "other"}, work.path(),
                        {"PATH=/usr/bin:/bin"}, work.path())
                .status,
            0);

  const std::string script = readme_example_block("brc-claude \"Explain the checkout flow\"");
  ASSERT_NE(script, "");
  const std::string path = install.path + ":" + home + "/.local/bin:/usr/bin:/bin";
  const RunResult r = run_program({"/bin/sh", "-c", script}, checkout,
                                  {"HOME=" + home, "PATH=" + path, "LANG=C.UTF-8"}, work.path());
  EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
  // The assistant ran once per brc-claude line, and nothing warned or failed.
  EXPECT_EQ(count(r.err, "assistant note\n"), count(script, "brc-claude "))
      << script << "\n" << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  // The last one asked from the project's folder, with its files in the
  // prompt.
  EXPECT_EQ(read_text(install.record("cwd")), korvane::resolve(checkout + "/examples/shop"));
  const std::vector<std::string> argv = read_nul_list(install.record("argv"));
  ASSERT_GE(argv.size(), 3u);
  EXPECT_NE(argv[2].find("src/api/checkout.ts"), std::string::npos) << argv[2];
  EXPECT_NE(argv[2].find("Explain the checkout flow"), std::string::npos);
}

}  // namespace
}  // namespace brc_claude
