#include "brc_claude/assistant.h"

#include "brc_claude/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brc_claude {
namespace {

using Strings = std::vector<std::string>;
using testing::TempDir;
using testing::write_text;

const std::string INSTRUCTION =
    "Instructions: Answer thoroughly using the pre-loaded context above. Include relevant code "
    "snippets in your response when they help explain the answer. Reference specific file paths "
    "and line numbers. Do not edit any files.";

TEST(FullPrompt, BlockSeparatorQuestionInstruction) {
  EXPECT_EQ(full_prompt("X", "Why"), "X\n\n---\n\nUser question: Why\n\n" + INSTRUCTION);
  // Both pieces are taken byte for byte, line breaks and quotes included.
  EXPECT_EQ(full_prompt("# Block\n\"a\" 'b'\n", "a\n\"b\""),
            "# Block\n\"a\" 'b'\n\n\n---\n\nUser question: a\n\"b\"\n\n" + INSTRUCTION);
  EXPECT_EQ(full_prompt("", ""), "\n\n---\n\nUser question: \n\n" + INSTRUCTION);
}

TEST(AssistantCommand, FixedHeadThenFlagsInTableOrder) {
  struct Case {
    Options options;
    Strings tail;
  };
  auto with = [](auto set) {
    Options o;
    set(o);
    return o;
  };
  const std::vector<Case> cases = {
      {Options{}, {}},
      {with([](Options& o) { o.json = true; }), {"--output-format", "json"}},
      {with([](Options& o) { o.no_permissions = true; }), {"--dangerously-skip-permissions"}},
      {with([](Options& o) { o.no_session = true; }), {"--no-session-persistence"}},
      {with([](Options& o) { o.no_session = o.json = o.no_permissions = true; }),
       {"--output-format", "json", "--dangerously-skip-permissions", "--no-session-persistence"}},
      {with([](Options& o) { o.no_session = o.json = true; }),
       {"--output-format", "json", "--no-session-persistence"}},
  };
  for (const Case& c : cases) {
    Strings expected = {"claude", "-p", "P\nQ", "--model", "claude-sonnet-4-6"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(assistant_command(c.options, "P\nQ"), expected);
  }
  Options opus;
  opus.model = "opus";
  EXPECT_EQ(assistant_command(opus, "P")[4], "opus");
}

TEST(AssistantEnvironment, DropsOnlyTheTwoSessionMarkers) {
  struct Case {
    std::vector<const char*> environ_entries;
    Strings env;
  };
  const std::vector<Case> cases = {
      {{"PATH=/x", "CLAUDECODE=1", "HOME=/h", "CLAUDE_CODE_SESSION=abc", nullptr},
       {"PATH=/x", "HOME=/h"}},
      {{"CLAUDECODE_X=1", "XCLAUDECODE=1", "CLAUDECODE", "claudecode=1", "A==b", nullptr},
       {"CLAUDECODE_X=1", "XCLAUDECODE=1", "claudecode=1", "A==b"}},
      {{"CLAUDECODE=", "B=2", "A=1", nullptr}, {"B=2", "A=1"}},
      {{nullptr}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assistant_environment(c.environ_entries.data()), c.env);
  }
}

TEST(SearchDirs, SplitsPathAndFallsBackWhenUnset) {
  EXPECT_EQ(search_dirs("/a:/b/"), (Strings{"/a", "/b/"}));
  EXPECT_EQ(search_dirs("/a::/b"), (Strings{"/a", "", "/b"}));
  EXPECT_EQ(search_dirs(":"), (Strings{"", ""}));
  EXPECT_EQ(search_dirs(""), Strings{});
  EXPECT_EQ(search_dirs(nullptr), (Strings{"/bin", "/usr/bin"}));
}

TEST(FindProgram, FirstExecutableFileThatIsNoDirectory) {
  TempDir t;
  write_text(t / "plain/claude", "not executable");
  ::chmod((t / "plain/claude").c_str(), 0644);
  std::filesystem::create_directories(t / "dir/claude");
  write_text(t / "one/claude", "#!/bin/sh\n");
  ::chmod((t / "one/claude").c_str(), 0755);
  write_text(t / "two/claude", "#!/bin/sh\n");
  ::chmod((t / "two/claude").c_str(), 0755);

  const std::string dirs_before = t / "missing" + ":" + (t / "dir") + ":" + (t / "one");
  EXPECT_EQ(find_program("claude", dirs_before.c_str()), t / "one/claude");
  const std::string two_first = t / "two" + ":" + (t / "one");
  EXPECT_EQ(find_program("claude", two_first.c_str()), t / "two/claude");
  const std::string trailing_slash = t / "one/";
  EXPECT_EQ(find_program("claude", trailing_slash.c_str()), t / "one/claude");
  EXPECT_EQ(find_program("claude", (t / "dir").c_str()), std::nullopt);
  EXPECT_EQ(find_program("claude", ""), std::nullopt);
  // Root may execute anything with an x bit, so only an unprivileged user
  // sees the plain file skipped.
  if (::geteuid() != 0) {
    EXPECT_EQ(find_program("claude", (t / "plain").c_str()), std::nullopt);
  }
}

TEST(ReplaceProcess, RefusesArgumentsWithNulBytes) {
  // Checked before any exec: a NUL would cut the argument short.
  EXPECT_THROW(replace_process("claude", {"claude", std::string("a\0b", 3)}, {"PATH=/nonexistent"}),
               LaunchError);
}

TEST(ReplaceProcess, ReportsTheFirstFailureOtherThanMissing) {
  TempDir t;
  write_text(t / "bad/claude", "no program header\n");
  ::chmod((t / "bad/claude").c_str(), 0755);
  const std::string path = "PATH=" + (t / "missing") + ":" + (t / "bad") + ":" + (t / "none");
  try {
    replace_process("claude", {"claude"}, {path});
    FAIL() << "returned";
  } catch (const LaunchError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot start " + (t / "bad/claude") + ": Exec format error");
  }
  try {
    replace_process("claude", {"claude"}, {"PATH=" + (t / "missing")});
    FAIL() << "returned";
  } catch (const LaunchError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot start " + (t / "missing/claude") + ": No such file or directory");
  }
}

}  // namespace
}  // namespace brc_claude
