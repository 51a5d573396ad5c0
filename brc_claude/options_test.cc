/*
 * Tests the launcher's command line through cli::parse, which reports output and exit status
 * instead of exiting, so accepted and rejected command lines can both be checked in process. The
 * tests cover the defaults with no arguments, a table of accepted lines, the exact error line of
 * each rejected line, the wording and order of the help text, and how question_text joins and
 * trims. Each test builds a fresh parser with launcher_parser, so no state is shared between them.
 */
#include "brc_claude/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brc_claude {
namespace {

namespace cli = korvane::cli;
using Words = std::vector<std::string>;

// Parses words that are expected to be accepted; a rejection fails the current test and prints the
// parser's error text.
Options parsed(const Words& words) {
  cli::Outcome outcome = cli::parse(launcher_parser(), words);
  EXPECT_TRUE(outcome.args.has_value()) << outcome.err;
  // An empty Options is returned after a rejection so that the caller's field checks still run,
  // although the test has already failed.
  if (!outcome.args) return {};
  EXPECT_EQ(outcome.exit_status, 0);
  return options_from(*outcome.args);
}

TEST(ParseArgs, NoArgumentsGiveEveryDefault) {
  const Options o = parsed({});
  EXPECT_TRUE(o.query.empty());
  EXPECT_EQ(o.project_root, ".");
  EXPECT_EQ(o.budget, 5000);
  EXPECT_EQ(o.max_files, 8);
  EXPECT_EQ(o.model, "claude-sonnet-4-6");
  EXPECT_FALSE(o.json || o.dry_run || o.no_permissions || o.no_session || o.verbose);
}

// Each case lists the words and every field expected after parsing, which covers attached values
// ("-b4000", "-r/p"), "=" forms, zero counts, repeated options and words after "--".
TEST(ParseArgs, AcceptedCommandLines) {
  struct Case {
    Words words;
    Words query;
    std::string root;
    std::int64_t budget, max_files;
    std::string model;
    bool json, dry_run, no_permissions, no_session, verbose;
  };
  const std::string M = "claude-sonnet-4-6";
  const std::vector<Case> cases = {
      {{"-b", "4000", "--max-files", "10", "Design", "a", "loyalty", "system"},
       {"Design", "a", "loyalty", "system"}, ".", 4000, 10, M, false, false, false, false, false},
      {{"Explain the auth flow"}, {"Explain the auth flow"}, ".", 5000, 8, M,
       false, false, false, false, false},
      {{"--json", "Find", "the", "bug"}, {"Find", "the", "bug"}, ".", 5000, 8, M,
       true, false, false, false, false},
      {{"--project-root", "/p", "q"}, {"q"}, "/p", 5000, 8, M, false, false, false, false, false},
      {{"-r/p", "--budget=0", "--max-files=0", "q"}, {"q"}, "/p", 0, 0, M,
       false, false, false, false, false},
      {{"-b4000", "-m", "opus", "-v", "q"}, {"q"}, ".", 4000, 8, "opus",
       false, false, false, false, true},
      // Repeats: the last value wins, a flag stays on.
      {{"--model", "a", "--model=b", "--dry-run", "--dry-run", "q"}, {"q"}, ".", 5000, 8, "b",
       false, true, false, false, false},
      {{"q", "--no-session", "--no-permissions", "--json"}, {"q"}, ".", 5000, 8, M,
       true, false, true, true, false},
      // After "--" every word is a question word, options included.
      {{"--", "--verbose", "is", "a", "word"}, {"--verbose", "is", "a", "word"}, ".", 5000, 8, M,
       false, false, false, false, false},
      // A lone hyphen, a negative number and a word with a blank are words.
      {{"-", "-5", "-x y"}, {"-", "-5", "-x y"}, ".", 5000, 8, M,
       false, false, false, false, false},
      // Tilde is not expanded here or later.
      {{"-r", "~/proj", "q"}, {"q"}, "~/proj", 5000, 8, M, false, false, false, false, false},
  };
  // SCOPED_TRACE prints the case's words with any failure, so a failing row in the table can be
  // found.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const Options o = parsed(c.words);
    EXPECT_EQ(o.query, c.query);
    EXPECT_EQ(o.project_root, c.root);
    EXPECT_EQ(o.budget, c.budget);
    EXPECT_EQ(o.max_files, c.max_files);
    EXPECT_EQ(o.model, c.model);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.dry_run, c.dry_run);
    EXPECT_EQ(o.no_permissions, c.no_permissions);
    EXPECT_EQ(o.no_session, c.no_session);
    EXPECT_EQ(o.verbose, c.verbose);
  }
}

// A rejected line must give exit status 2, nothing on standard output, and standard error that
// starts with the usage line and contains the given error line.
TEST(ParseArgs, RejectedCommandLinesAreUsageErrors) {
  struct Case {
    Words words;
    std::string error;  // the line after the usage
  };
  // The "Explain --dry-run" case shows that question words must be contiguous: once an option
  // follows them, a later word ("the flow") is reported as unrecognized.
  const std::vector<Case> cases = {
      {{"--budget", "abc", "q"},
       "brc-claude: error: argument --budget/-b: invalid non-negative int value: 'abc'"},
      {{"--budget", "-1", "q"},
       "brc-claude: error: argument --budget/-b: invalid non-negative int value: '-1'"},
      {{"--max-files", "-3", "q"},
       "brc-claude: error: argument --max-files: invalid non-negative int value: '-3'"},
      {{"--max-files", "2.5", "q"},
       "brc-claude: error: argument --max-files: invalid non-negative int value: '2.5'"},
      {{"Explain", "--dry-run", "the flow"}, "brc-claude: error: unrecognized arguments: the flow"},
      {{"--model"}, "brc-claude: error: argument --model/-m: expected one argument"},
      {{"--model", "--json", "q"}, "brc-claude: error: argument --model/-m: expected one argument"},
      {{"--bogus", "q"}, "brc-claude: error: unrecognized arguments: --bogus"},
      {{"--json=1", "q"}, "brc-claude: error: argument --json: ignored explicit argument '1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const cli::Outcome outcome = cli::parse(launcher_parser(), c.words);
    EXPECT_FALSE(outcome.args.has_value());
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("usage: brc-claude [-h]", 0), 0u) << outcome.err;
    // The error is wrapped in newlines so that it must fill a whole line of the output, not merely
    // appear inside one.
    EXPECT_NE(outcome.err.find("\n" + c.error + "\n"), std::string::npos) << outcome.err;
  }
}

// Turns each run of spaces and newlines into a single space, so "a \n  b" becomes "a b"; other
// characters, tabs included, pass through unchanged.
std::string collapse_blanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Help must win even after a question word and before an unknown option, ending with status 0 and
// nothing on standard error.
TEST(ParseArgs, HelpListsEveryArgumentInOrder) {
  for (const Words& words : {Words{"-h"}, Words{"q", "--help", "--bogus"}}) {
    const cli::Outcome outcome = cli::parse(launcher_parser(), words);
    EXPECT_FALSE(outcome.args.has_value());
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    // Line breaks and indentation are layout; the words and their order are
    // fixed.
    const std::string help = collapse_blanks(outcome.out);
    // The prefix check ends with a blank after "[query ...]", so nothing may be added to the usage
    // line after the positional.
    EXPECT_EQ(help.rfind("usage: brc-claude [-h] [--project-root PROJECT_ROOT] [--budget BUDGET] "
                         "[--max-files MAX_FILES] [--model MODEL] [--json] [--dry-run] "
                         "[--no-permissions] [--no-session] [--verbose] [query ...] ",
                         0),
              0u)
        << outcome.out;
    const std::vector<std::string> in_order = {
        "Pre-injection wrapper: graph retrieval \u2192 packed context \u2192 claude -p",
        "query",
        "The user's question (all positional args joined with spaces)",
        "-h, --help",
        "--project-root PROJECT_ROOT, -r PROJECT_ROOT",
        "Project root directory (default: current dir)",
        "--budget BUDGET, -b BUDGET",
        "Token budget for the context pack (default: 5000)",
        "--max-files MAX_FILES",
        "Max files included in context (default: 8)",
        "--model MODEL, -m MODEL",
        "Claude model to use (default: claude-sonnet-4-6)",
        "--json",
        "Add --output-format json (for benchmarks)",
        "--dry-run",
        "Print the packed context and exit (don't launch Claude)",
        "--no-permissions",
        "Add --dangerously-skip-permissions (for benchmarks)",
        "--no-session",
        "Add --no-session-persistence (for benchmarks)",
        "--verbose, -v",
        "Print pack timing and token estimate to stderr",
    };
    // The search starts after the usage line, so the option names written there cannot stand in
    // for the help entries.
    std::size_t at = help.find("[query ...]");
    for (const std::string& piece : in_order) {
      const std::size_t found = help.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\n" << help;
      // Each piece must be found after the end of the previous one, which enforces the listed
      // order.
      at = found + piece.size();
    }
  }
}

// Stripping covers Unicode white space as well as ASCII: the no-break space, the em space, the
// ideographic space and the line separator are all removed from the ends, while doubled inner
// blanks stay.
TEST(QuestionText, JoinsWithBlanksAndTrimsBothEnds) {
  struct Case {
    Words words;
    std::string question;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{" ", "\t"}, ""},
      {{"\n\x0b\x0c\r\x1c\x1f \u0085\u00a0\u2003\u3000"}, ""},
      {{"Explain", "the", "auth", "flow"}, "Explain the auth flow"},
      {{"  Why  is", "it  slow? "}, "Why  is it  slow?"},
      {{"", "a", ""}, "a"},
      {{"\u00a0caf\u00e9\u2028"}, "caf\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(question_text(c.words), c.question);
  }
}

}  // namespace
}  // namespace brc_claude
