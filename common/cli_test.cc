/*
 * Checks the cli parser by running fixed Parser definitions through parse and comparing the exit
 * status, the stdout text, the stderr text and the parsed values against expected strings. Tool,
 * Tree and Launcher each build a fresh definition: a flat level, nested subcommands, and a level
 * with long help texts. Render turns Args into one sorted "dest=repr" string, and Expect with its
 * Ok, Help and Error helpers gives the three outcome shapes, so each case in the table tests is a
 * single row. The other tests cover the order of chosen commands, the root format functions,
 * lookups by a wrong key, a rejected definition, and parse_or_exit printing under a fixed COLUMNS.
 */
#include "common/cli.h"

#include "common/pyvalue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

// The expected texts below are what Python 3.11's argparse prints for the
// same definitions at the same terminal width; they pin the layout and the
// messages byte for byte.

// A flat level: zero-or-more words, text, int, non-negative int and flags.
Parser Tool() {
  // --name and --no-color share the prefix "--n", which the ambiguity rows rely on, while "--verb"
  // and "--cou" each match only one option. --top has no help text, so its help row is the
  // invocation alone, and its non_negative setting gives the "invalid non-negative int value"
  // message.
  return Parser{
      .prog = "tool",
      .description = "Answer a question.",
      .options =
          {
              {.names = {"--name", "-n"}, .help = "Who asks", .default_text = "anon"},
              {.names = {"--count", "-c"}, .kind = Kind::Int, .help = "How many", .default_int = 3},
              {.names = {"--top"}, .kind = Kind::Int, .non_negative = true, .default_int = 5},
              {.names = {"--json"}, .kind = Kind::Flag, .help = "Print JSON"},
              {.names = {"--verbose", "-v"}, .kind = Kind::Flag, .help = "Say more"},
              {.names = {"--no-color"}, .kind = Kind::Flag},
          },
      .positional = Positional{.name = "words", .help = "Question words"},
  };
}

// Nested subcommands with required options.
Parser Tree() {
  // This level sets no prog, so its usage and errors use "tree show", built from the parent prog
  // and the word. --query is required and therefore appears without brackets in the usage line.
  Parser show{.options = {{.names = {"--query"}, .help = "What to show", .required = true},
                          {.names = {"--json"}, .kind = Kind::Flag}}};
  // --tag defaults to an empty text rather than to none, so a parse that omits it renders tag=''
  // and not tag=None.
  Parser add{.options = {{.names = {"--kind"}, .help = "Kind", .required = true},
                         {.names = {"--owner"}, .help = "Owner", .required = true},
                         {.names = {"--tag"}, .help = "Tag", .default_text = ""}}};
  // A level with subcommands and no options of its own; group_cmd gets an entry in Args only when
  // "group" is chosen.
  Parser group{.subcommand_dest = "group_cmd", .subcommands = {{"add", "Add one", add}}};
  // The order of the subcommands fixes the order in "{show,group}" and in the "choose from" list
  // of invalid-choice errors.
  return Parser{.prog = "tree",
                .description = "Tree of commands",
                .subcommand_dest = "cmd",
                .subcommands = {{"show", "Show things", show}, {"group", "Group operations", group}}};
}

// The launcher's real definition: long invocations, wrapped help texts.
Parser Launcher() {
  // The description and help texts are long enough to wrap at 80 columns and contain hyphenated
  // words and non-ASCII arrows, which LayoutFollowsWidth uses to pin line breaking at several
  // widths.
  return Parser{
      .prog = "brc-claude",
      .description = "Pre-injection wrapper: graph retrieval \u2192 packed context \u2192 claude -p",
      .options =
          {
              {.names = {"--project-root", "-r"},
               .help = "Project root directory (default: current dir)",
               .default_text = "."},
              {.names = {"--budget", "-b"},
               .kind = Kind::Int,
               .help = "Token budget for the context pack (default: 5000)",
               .default_int = 5000},
              {.names = {"--max-files"},
               .kind = Kind::Int,
               .help = "Max files included in context (default: 8)",
               .default_int = 8},
              {.names = {"--model", "-m"},
               .help = "Claude model to use (default: claude-sonnet-4-6)",
               .default_text = "claude-sonnet-4-6"},
              {.names = {"--json"}, .kind = Kind::Flag, .help = "Add --output-format json (for benchmarks)"},
              {.names = {"--dry-run"},
               .kind = Kind::Flag,
               .help = "Print the packed context and exit (don't launch Claude)"},
              {.names = {"--no-permissions"},
               .kind = Kind::Flag,
               .help = "Add --dangerously-skip-permissions (for benchmarks)"},
              {.names = {"--no-session"},
               .kind = Kind::Flag,
               .help = "Add --no-session-persistence (for benchmarks)"},
              {.names = {"--verbose", "-v"},
               .kind = Kind::Flag,
               .help = "Print pack timing and token estimate to stderr"},
          },
      .positional =
          Positional{.name = "query",
                     .help = "The user's question (all positional args joined with spaces)"},
  };
}

// Parsed values as "dest=repr" pairs sorted by dest, the way Python shows a
// namespace's items, so one text compares every value and every default.
std::string Render(const Args& args) {
  // All four maps feed one std::map keyed by dest, so the pairs come out sorted by key whatever
  // their kind. Args::commands is not rendered; ChosenCommandsInOrder checks it separately.
  std::map<std::string, std::string> all;
  // Flags are always present and print as True or False.
  for (const auto& [k, v] : args.flags) all[k] = v ? "True" : "False";
  // A text with no value and no default prints as None. A set text goes through py_repr, e.g. anon
  // becomes 'anon' and it's becomes "it's".
  for (const auto& [k, v] : args.texts) all[k] = v ? py_repr(*v) : "None";
  for (const auto& [k, v] : args.ints) all[k] = v ? std::to_string(*v) : "None";
  // Positional words print as a list, e.g. {"how", "are"} becomes ['how', 'are'], and no words
  // gives [].
  for (const auto& [k, v] : args.lists) {
    std::string items;
    // The separator goes before every item except the first. An empty word still renders as ''
    // because py_repr quotes it, so the emptiness check only looks at what has been built so far.
    for (const std::string& s : v) items += (items.empty() ? "" : ", ") + py_repr(s);
    all[k] = "[" + items + "]";
  }
  std::string out;
  // Pairs are joined with "; ", e.g. "count=3; json=False; name='anon'".
  for (const auto& [k, v] : all) out += (out.empty() ? "" : "; ") + k + "=" + v;
  return out;
}

// One expected outcome of a parse. An empty values string means parse must return no Args, which
// the table loop checks against has_value.
struct Expect {
  int status;
  std::string values;  // rendered args when parsing succeeds
  std::string out;
  std::string err;
};
// Success: status 0, nothing printed, and Args whose rendering must equal values.
Expect Ok(std::string values) { return {0, std::move(values), "", ""}; }
// Help: status 0, no Args, and the help text on stdout only.
Expect Help(std::string out) { return {0, "", std::move(out), ""}; }
// Usage error: status 2 and empty stdout. stderr is the usage lines immediately followed by the
// "PROG: error: MSG" line.
Expect Error(std::string usage, std::string message) {
  return {2, "", "", std::move(usage) + std::move(message)};
}

// At 80 columns the option list wraps and continuation lines are indented to the width of "usage:
// tool " (12 columns). "[words ...]" starts its own line even though it would fit after
// "[--no-color]".
constexpr const char* kToolUsage =
    "usage: tool [-h] [--name NAME] [--count COUNT] [--top TOP] [--json]\n"
    "            [--verbose] [--no-color]\n"
    "            [words ...]\n";
// The implicit -h, --help comes first. Help texts begin at column 24; an invocation too wide for
// that column, such as "--count COUNT, -c COUNT", puts its help on the next line at the same
// indent.
constexpr const char* kToolHelp =
    "usage: tool [-h] [--name NAME] [--count COUNT] [--top TOP] [--json]\n"
    "            [--verbose] [--no-color]\n"
    "            [words ...]\n"
    "\n"
    "Answer a question.\n"
    "\n"
    "positional arguments:\n"
    "  words                 Question words\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --name NAME, -n NAME  Who asks\n"
    "  --count COUNT, -c COUNT\n"
    "                        How many\n"
    "  --top TOP\n"
    "  --json                Print JSON\n"
    "  --verbose, -v         Say more\n"
    "  --no-color\n";
// Subcommand words appear as one braced choice followed by "..." for the words that level passes
// on.
constexpr const char* kTreeUsage =
    "usage: tree [-h] {show,group} ...\n";
constexpr const char* kTreeShowUsage =
    "usage: tree show [-h] --query QUERY [--json]\n";
constexpr const char* kTreeGroupUsage =
    "usage: tree group [-h] {add} ...\n";
constexpr const char* kTreeGroupAddUsage =
    "usage: tree group add [-h] --kind KIND --owner OWNER [--tag TAG]\n";
// The subcommand listing sits under "positional arguments", one level deeper than the braced
// choice. The help column is narrower than in kToolHelp because every invocation here is shorter.
constexpr const char* kTreeHelp =
    "usage: tree [-h] {show,group} ...\n"
    "\n"
    "Tree of commands\n"
    "\n"
    "positional arguments:\n"
    "  {show,group}\n"
    "    show        Show things\n"
    "    group       Group operations\n"
    "\n"
    "options:\n"
    "  -h, --help    show this help message and exit\n";
// Usage and help of the chosen subcommand use its derived prog, "tree show".
constexpr const char* kTreeShowHelp =
    "usage: tree show [-h] --query QUERY [--json]\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help message and exit\n"
    "  --query QUERY  What to show\n"
    "  --json\n";
// A middle level shows its own braced choice, not the choices of its parent.
constexpr const char* kTreeGroupHelp =
    "usage: tree group [-h] {add} ...\n"
    "\n"
    "positional arguments:\n"
    "  {add}\n"
    "    add       Add one\n"
    "\n"
    "options:\n"
    "  -h, --help  show this help message and exit\n";
// Two required options, unbracketed, come before the optional --tag.
constexpr const char* kTreeGroupAddHelp =
    "usage: tree group add [-h] --kind KIND --owner OWNER [--tag TAG]\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help message and exit\n"
    "  --kind KIND    Kind\n"
    "  --owner OWNER  Owner\n"
    "  --tag TAG      Tag\n";

// One table case: a definition, the words after the program name, and what parse must yield at the
// default width.
struct Row {
  Parser parser;
  std::vector<std::string> words;
  Expect expect;
};

// One row per behaviour case: word classes, values, repeats, ints, the
// zero-or-more run, subcommands, required options, errors and help.
TEST(CliParse, MatchesArgparse) {
  // The rows show several points. "--" ends option parsing, and later words become positional
  // words. Words that look like negative numbers are taken as positional words. Int values allow
  // surrounding blanks, a sign and single underscores, but not "1__0". An option taking a separate
  // value refuses a next word starting with "-", though the "=" form keeps any value. Flags reject
  // explicit values. Unique prefixes of long options match. -h wins only if reached before an
  // error. Errors inside a subcommand use that level's prog and usage, while leftover unrecognized
  // words are reported by the root.
  const std::vector<Row> rows = {
      {Tool(), {}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"how", "are", "you"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['how', 'are', 'you']")},
      {Tool(), {"--", "--verbose", "is", "a", "word"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['--verbose', 'is', 'a', 'word']")},
      {Tool(), {"a", "--", "b"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['a', 'b']")},
      {Tool(), {"-v", "--", "-c", "2"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=True; words=['-c', '2']")},
      {Tool(), {"-", "x"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['-', 'x']")},
      {Tool(), {""}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['']")},
      {Tool(), {"-5", "-.5", "-1.5"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['-5', '-.5', '-1.5']")},
      {Tool(), {"-x y", "z"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=False; words=['-x y', 'z']")},
      {Tool(), {"--name", "bo", "q"}, Ok("count=3; json=False; name='bo'; no_color=False; top=5; verbose=False; words=['q']")},
      {Tool(), {"--name=bo"}, Ok("count=3; json=False; name='bo'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"-nbo"}, Ok("count=3; json=False; name='bo'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"-n=bo"}, Ok("count=3; json=False; name='bo'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"-c4"}, Ok("count=4; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"-c-5"}, Ok("count=-5; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--count", "-5"}, Ok("count=-5; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--count", "-5 "}, Ok("count=-5; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--count", " 7 "}, Ok("count=7; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--count", "1_000"}, Ok("count=1000; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--count", "+5"}, Ok("count=5; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--count", "1__0"}, Error(kToolUsage, "tool: error: argument --count/-c: invalid int value: '1__0'\n")},
      {Tool(), {"--count", "12.5"}, Error(kToolUsage, "tool: error: argument --count/-c: invalid int value: '12.5'\n")},
      {Tool(), {"--count", "abc"}, Error(kToolUsage, "tool: error: argument --count/-c: invalid int value: 'abc'\n")},
      {Tool(), {"-c", "it's"}, Error(kToolUsage, "tool: error: argument --count/-c: invalid int value: \"it's\"\n")},
      {Tool(), {"--count="}, Error(kToolUsage, "tool: error: argument --count/-c: invalid int value: ''\n")},
      {Tool(), {"--count"}, Error(kToolUsage, "tool: error: argument --count/-c: expected one argument\n")},
      {Tool(), {"--count", "--json"}, Error(kToolUsage, "tool: error: argument --count/-c: expected one argument\n")},
      {Tool(), {"--name", "-abc"}, Error(kToolUsage, "tool: error: argument --name/-n: expected one argument\n")},
      {Tool(), {"--name=-abc"}, Ok("count=3; json=False; name='-abc'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--name", "--"}, Error(kToolUsage, "tool: error: argument --name/-n: expected one argument\n")},
      // A value given after "=" is kept as written, even "--".
      {Tool(), {"--name=--"}, Ok("count=3; json=False; name='--'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--name", ""}, Ok("count=3; json=False; name=''; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--top", "0"}, Ok("count=3; json=False; name='anon'; no_color=False; top=0; verbose=False; words=[]")},
      {Tool(), {"--top", "-1"}, Error(kToolUsage, "tool: error: argument --top: invalid non-negative int value: '-1'\n")},
      {Tool(), {"--top", "abc"}, Error(kToolUsage, "tool: error: argument --top: invalid non-negative int value: 'abc'\n")},
      {Tool(), {"--json=1"}, Error(kToolUsage, "tool: error: argument --json: ignored explicit argument '1'\n")},
      {Tool(), {"--json="}, Error(kToolUsage, "tool: error: argument --json: ignored explicit argument ''\n")},
      {Tool(), {"-v=1"}, Error(kToolUsage, "tool: error: argument --verbose/-v: ignored explicit argument '1'\n")},
      {Tool(), {"-vx"}, Error(kToolUsage, "tool: error: argument --verbose/-v: ignored explicit argument 'x'\n")},
      {Tool(), {"-vc4", "q"}, Ok("count=4; json=False; name='anon'; no_color=False; top=5; verbose=True; words=['q']")},
      {Tool(), {"--json", "--json", "-n", "a", "--name", "b"}, Ok("count=3; json=True; name='b'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"Explain", "--json", "the flow"}, Error(kToolUsage, "tool: error: unrecognized arguments: the flow\n")},
      {Tool(), {"a", "b", "--json", "c", "d"}, Error(kToolUsage, "tool: error: unrecognized arguments: c d\n")},
      {Tool(), {"--json", "a", "b", "-v"}, Ok("count=3; json=True; name='anon'; no_color=False; top=5; verbose=True; words=['a', 'b']")},
      {Tool(), {"-x"}, Error(kToolUsage, "tool: error: unrecognized arguments: -x\n")},
      {Tool(), {"--bogus", "a"}, Error(kToolUsage, "tool: error: unrecognized arguments: --bogus\n")},
      {Tool(), {"--bogus=1", "a", "-v", "b"}, Error(kToolUsage, "tool: error: unrecognized arguments: --bogus=1 b\n")},
      {Tool(), {"--verb"}, Ok("count=3; json=False; name='anon'; no_color=False; top=5; verbose=True; words=[]")},
      {Tool(), {"--cou=9"}, Ok("count=9; json=False; name='anon'; no_color=False; top=5; verbose=False; words=[]")},
      {Tool(), {"--n"}, Error(kToolUsage, "tool: error: ambiguous option: --n could match --name, --no-color\n")},
      {Tool(), {"--n=x"}, Error(kToolUsage, "tool: error: ambiguous option: --n=x could match --name, --no-color\n")},
      {Tool(), {"-h"}, Help(kToolHelp)},
      {Tool(), {"-h", "--count", "abc"}, Help(kToolHelp)},
      {Tool(), {"--count", "abc", "-h"}, Error(kToolUsage, "tool: error: argument --count/-c: invalid int value: 'abc'\n")},
      {Tool(), {"--help=1"}, Error(kToolUsage, "tool: error: argument -h/--help: ignored explicit argument '1'\n")},
      {Tool(), {"-vh"}, Help(kToolHelp)},
      {Tool(), {"-h", "--n"}, Error(kToolUsage, "tool: error: ambiguous option: --n could match --name, --no-color\n")},
      {Tree(), {}, Error(kTreeUsage, "tree: error: the following arguments are required: cmd\n")},
      {Tree(), {"show", "--query", "x"}, Ok("cmd='show'; json=False; query='x'")},
      {Tree(), {"show", "--query", "x", "--query", "y", "--json"}, Ok("cmd='show'; json=True; query='y'")},
      {Tree(), {"show"}, Error(kTreeShowUsage, "tree show: error: the following arguments are required: --query\n")},
      {Tree(), {"show", "--query"}, Error(kTreeShowUsage, "tree show: error: argument --query: expected one argument\n")},
      {Tree(), {"show", "--json=1", "--query", "x"}, Error(kTreeShowUsage, "tree show: error: argument --json: ignored explicit argument '1'\n")},
      {Tree(), {"show", "--query", "x", "extra"}, Error(kTreeUsage, "tree: error: unrecognized arguments: extra\n")},
      {Tree(), {"--json", "show", "--query", "x"}, Error(kTreeUsage, "tree: error: unrecognized arguments: --json\n")},
      {Tree(), {"--json"}, Error(kTreeUsage, "tree: error: the following arguments are required: cmd\n")},
      {Tree(), {"bogus"}, Error(kTreeUsage, "tree: error: argument cmd: invalid choice: 'bogus' (choose from 'show', 'group')\n")},
      {Tree(), {"it's"}, Error(kTreeUsage, "tree: error: argument cmd: invalid choice: \"it's\" (choose from 'show', 'group')\n")},
      {Tree(), {"--", "show"}, Error(kTreeUsage, "tree: error: argument cmd: invalid choice: '--' (choose from 'show', 'group')\n")},
      {Tree(), {"group"}, Error(kTreeGroupUsage, "tree group: error: the following arguments are required: group_cmd\n")},
      {Tree(), {"group", "add"}, Error(kTreeGroupAddUsage, "tree group add: error: the following arguments are required: --kind, --owner\n")},
      {Tree(), {"group", "add", "--kind", "k", "--owner", "me"}, Ok("cmd='group'; group_cmd='add'; kind='k'; owner='me'; tag=''")},
      {Tree(), {"group", "add", "--kind=", "--owner", "me", "--tag", "t"}, Ok("cmd='group'; group_cmd='add'; kind=''; owner='me'; tag='t'")},
      {Tree(), {"group", "nope"}, Error(kTreeGroupUsage, "tree group: error: argument group_cmd: invalid choice: 'nope' (choose from 'add')\n")},
      {Tree(), {"--zz", "group", "add", "--kind", "k", "--owner", "o", "--yy"}, Error(kTreeUsage, "tree: error: unrecognized arguments: --zz --yy\n")},
      {Tree(), {"group", "--zz", "add", "--kind", "k", "--owner", "o", "extra"}, Error(kTreeUsage, "tree: error: unrecognized arguments: --zz extra\n")},
      {Tree(), {"-h"}, Help(kTreeHelp)},
      {Tree(), {"-h", "bogus"}, Help(kTreeHelp)},
      {Tree(), {"bogus", "-h"}, Error(kTreeUsage, "tree: error: argument cmd: invalid choice: 'bogus' (choose from 'show', 'group')\n")},
      {Tree(), {"show", "-h"}, Help(kTreeShowHelp)},
      {Tree(), {"show", "bogus", "-h"}, Help(kTreeShowHelp)},
      {Tree(), {"group", "--help"}, Help(kTreeGroupHelp)},
      {Tree(), {"group", "add", "-h"}, Help(kTreeGroupAddHelp)},
  };
  // Each row runs a fresh parse at the default 80 columns and is checked on every part of the
  // Outcome, so a correct status cannot hide a wrong text.
  for (const Row& row : rows) {
    std::string label;
    // Each word is bracketed in the trace label so empty words and words with blanks stay visible,
    // e.g. {"", "x y"} labels as " [] [x y]".
    for (const std::string& w : row.words) label += " [" + w + "]";
    SCOPED_TRACE(row.parser.prog + label);
    Outcome got = parse(row.parser, row.words);
    EXPECT_EQ(got.exit_status, row.expect.status);
    EXPECT_EQ(got.out, row.expect.out);
    EXPECT_EQ(got.err, row.expect.err);
    // Together with the status check, this separates help (status 0, no Args) from success (status
    // 0, Args present).
    EXPECT_EQ(got.args.has_value(), !row.expect.values.empty());
    if (got.args) {
      // Rendering compares every value and every default in one string, so an entry added or
      // dropped by mistake changes the text.
      EXPECT_EQ(Render(*got.args), row.expect.values);
    }
  }
}

// Args::commands lists chosen words outermost first. The inner level's word is also readable as a
// text under that level's subcommand_dest.
TEST(CliParse, ChosenCommandsInOrder) {
  Outcome got = parse(Tree(), {"group", "add", "--kind", "k", "--owner", "o"});
  ASSERT_TRUE(got.args);
  EXPECT_EQ(got.args->commands, (std::vector<std::string>{"group", "add"}));
  EXPECT_EQ(got.args->text("group_cmd"), "add");
}

// Help and usage wrapped for several terminal widths: long invocations on
// their own line, help texts broken at blanks and after hyphens, and a long
// program name on a line of its own.
TEST(CliHelp, LayoutFollowsWidth) {
  // A layout case: the definition, the words, the terminal width, and the full expected output.
  struct Case {
    Parser parser;
    std::vector<std::string> words;
    int columns;
    std::string printed;  // stdout then stderr
  };
  // At 80 and 50 columns help texts start at column 24; at 30 they move below the invocation,
  // indented 8. Texts break at blanks or just after a hyphen. The 24-column case puts options on
  // continuation lines indented to "usage: ", and the long invocation "tree group add" still stays
  // on the first line. The last case shows error output wrapping its usage at the given width too.
  const std::vector<Case> cases = {
      {Launcher(), {"-h"}, 80,
       "usage: brc-claude [-h] [--project-root PROJECT_ROOT] [--budget BUDGET]\n"
       "                  [--max-files MAX_FILES] [--model MODEL] [--json] [--dry-run]\n"
       "                  [--no-permissions] [--no-session] [--verbose]\n"
       "                  [query ...]\n"
       "\n"
       "Pre-injection wrapper: graph retrieval \u2192 packed context \u2192 claude -p\n"
       "\n"
       "positional arguments:\n"
       "  query                 The user's question (all positional args joined with\n"
       "                        spaces)\n"
       "\n"
       "options:\n"
       "  -h, --help            show this help message and exit\n"
       "  --project-root PROJECT_ROOT, -r PROJECT_ROOT\n"
       "                        Project root directory (default: current dir)\n"
       "  --budget BUDGET, -b BUDGET\n"
       "                        Token budget for the context pack (default: 5000)\n"
       "  --max-files MAX_FILES\n"
       "                        Max files included in context (default: 8)\n"
       "  --model MODEL, -m MODEL\n"
       "                        Claude model to use (default: claude-sonnet-4-6)\n"
       "  --json                Add --output-format json (for benchmarks)\n"
       "  --dry-run             Print the packed context and exit (don't launch\n"
       "                        Claude)\n"
       "  --no-permissions      Add --dangerously-skip-permissions (for benchmarks)\n"
       "  --no-session          Add --no-session-persistence (for benchmarks)\n"
       "  --verbose, -v         Print pack timing and token estimate to stderr\n"},
      {Launcher(), {"-h"}, 50,
       "usage: brc-claude [-h]\n"
       "                  [--project-root PROJECT_ROOT]\n"
       "                  [--budget BUDGET]\n"
       "                  [--max-files MAX_FILES]\n"
       "                  [--model MODEL] [--json]\n"
       "                  [--dry-run] [--no-permissions]\n"
       "                  [--no-session] [--verbose]\n"
       "                  [query ...]\n"
       "\n"
       "Pre-injection wrapper: graph retrieval \u2192 packed\n"
       "context \u2192 claude -p\n"
       "\n"
       "positional arguments:\n"
       "  query                 The user's question (all\n"
       "                        positional args joined\n"
       "                        with spaces)\n"
       "\n"
       "options:\n"
       "  -h, --help            show this help message\n"
       "                        and exit\n"
       "  --project-root PROJECT_ROOT, -r PROJECT_ROOT\n"
       "                        Project root directory\n"
       "                        (default: current dir)\n"
       "  --budget BUDGET, -b BUDGET\n"
       "                        Token budget for the\n"
       "                        context pack (default:\n"
       "                        5000)\n"
       "  --max-files MAX_FILES\n"
       "                        Max files included in\n"
       "                        context (default: 8)\n"
       "  --model MODEL, -m MODEL\n"
       "                        Claude model to use\n"
       "                        (default: claude-\n"
       "                        sonnet-4-6)\n"
       "  --json                Add --output-format json\n"
       "                        (for benchmarks)\n"
       "  --dry-run             Print the packed context\n"
       "                        and exit (don't launch\n"
       "                        Claude)\n"
       "  --no-permissions      Add --dangerously-skip-\n"
       "                        permissions (for\n"
       "                        benchmarks)\n"
       "  --no-session          Add --no-session-\n"
       "                        persistence (for\n"
       "                        benchmarks)\n"
       "  --verbose, -v         Print pack timing and\n"
       "                        token estimate to stderr\n"},
      {Launcher(), {"-h"}, 30,
       "usage: brc-claude [-h]\n"
       "                  [--project-root PROJECT_ROOT]\n"
       "                  [--budget BUDGET]\n"
       "                  [--max-files MAX_FILES]\n"
       "                  [--model MODEL]\n"
       "                  [--json]\n"
       "                  [--dry-run]\n"
       "                  [--no-permissions]\n"
       "                  [--no-session]\n"
       "                  [--verbose]\n"
       "                  [query ...]\n"
       "\n"
       "Pre-injection wrapper: graph\n"
       "retrieval \u2192 packed context \u2192\n"
       "claude -p\n"
       "\n"
       "positional arguments:\n"
       "  query\n"
       "        The user's question\n"
       "        (all positional args\n"
       "        joined with spaces)\n"
       "\n"
       "options:\n"
       "  -h, --help\n"
       "        show this help\n"
       "        message and exit\n"
       "  --project-root PROJECT_ROOT, -r PROJECT_ROOT\n"
       "        Project root\n"
       "        directory (default:\n"
       "        current dir)\n"
       "  --budget BUDGET, -b BUDGET\n"
       "        Token budget for the\n"
       "        context pack\n"
       "        (default: 5000)\n"
       "  --max-files MAX_FILES\n"
       "        Max files included\n"
       "        in context (default:\n"
       "        8)\n"
       "  --model MODEL, -m MODEL\n"
       "        Claude model to use\n"
       "        (default: claude-\n"
       "        sonnet-4-6)\n"
       "  --json\n"
       "        Add --output-format\n"
       "        json (for\n"
       "        benchmarks)\n"
       "  --dry-run\n"
       "        Print the packed\n"
       "        context and exit\n"
       "        (don't launch\n"
       "        Claude)\n"
       "  --no-permissions\n"
       "        Add --dangerously-\n"
       "        skip-permissions\n"
       "        (for benchmarks)\n"
       "  --no-session\n"
       "        Add --no-session-\n"
       "        persistence (for\n"
       "        benchmarks)\n"
       "  --verbose, -v\n"
       "        Print pack timing\n"
       "        and token estimate\n"
       "        to stderr\n"},
      {Tree(), {"group", "add", "-h"}, 24,
       "usage: tree group add\n"
       "       [-h] --kind\n"
       "       KIND --owner\n"
       "       OWNER\n"
       "       [--tag TAG]\n"
       "\n"
       "options:\n"
       "  -h, --help\n"
       "    show this help\n"
       "    message and exit\n"
       "  --kind KIND\n"
       "    Kind\n"
       "  --owner OWNER\n"
       "    Owner\n"
       "  --tag TAG\n"
       "    Tag\n"},
      {Tree(), {"group", "add", "-h"}, 40,
       "usage: tree group add [-h] --kind KIND\n"
       "                      --owner OWNER\n"
       "                      [--tag TAG]\n"
       "\n"
       "options:\n"
       "  -h, --help     show this help\n"
       "                 message and exit\n"
       "  --kind KIND    Kind\n"
       "  --owner OWNER  Owner\n"
       "  --tag TAG      Tag\n"},
      {Tool(), {"-h"}, 36,
       "usage: tool [-h] [--name NAME]\n"
       "            [--count COUNT]\n"
       "            [--top TOP] [--json]\n"
       "            [--verbose]\n"
       "            [--no-color]\n"
       "            [words ...]\n"
       "\n"
       "Answer a question.\n"
       "\n"
       "positional arguments:\n"
       "  words       Question words\n"
       "\n"
       "options:\n"
       "  -h, --help  show this help\n"
       "              message and exit\n"
       "  --name NAME, -n NAME\n"
       "              Who asks\n"
       "  --count COUNT, -c COUNT\n"
       "              How many\n"
       "  --top TOP\n"
       "  --json      Print JSON\n"
       "  --verbose, -v\n"
       "              Say more\n"
       "  --no-color\n"},
      {Launcher(), {"--budget", "x"}, 50,
       "usage: brc-claude [-h]\n"
       "                  [--project-root PROJECT_ROOT]\n"
       "                  [--budget BUDGET]\n"
       "                  [--max-files MAX_FILES]\n"
       "                  [--model MODEL] [--json]\n"
       "                  [--dry-run] [--no-permissions]\n"
       "                  [--no-session] [--verbose]\n"
       "                  [query ...]\n"
       "brc-claude: error: argument --budget/-b: invalid int value: 'x'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parser.prog + " columns " + std::to_string(c.columns));
    // The width is passed straight to parse, so nothing here depends on the environment or the
    // terminal.
    Outcome got = parse(c.parser, c.words, c.columns);
    // One of the two streams is empty in every case, so the concatenation checks whichever was
    // written and also checks that the other stayed empty.
    EXPECT_EQ(got.out + got.err, c.printed);
  }
}

// Both functions format the root level at the default width and must match the texts that parse
// prints for "-h" and for root errors.
TEST(CliHelp, FormatUsageAndHelpOfRoot) {
  EXPECT_EQ(format_usage(Tree()), kTreeUsage);
  EXPECT_EQ(format_help(Tree()), kTreeHelp);
}

// Each accessor reads only its own map, so a real dest under the wrong kind (integer("name"),
// flag("count")) throws just as a misspelt key does. A positional given no words still has an
// empty list entry.
TEST(CliArgs, UnknownKeyThrows) {
  Outcome got = parse(Tool(), {});
  ASSERT_TRUE(got.args);
  EXPECT_THROW(got.args->text("nmae"), std::out_of_range);
  EXPECT_THROW(got.args->integer("name"), std::out_of_range);
  EXPECT_THROW(got.args->flag("count"), std::out_of_range);
  EXPECT_THROW(got.args->list("word"), std::out_of_range);
  EXPECT_EQ(got.args->list("words").size(), 0u);
}

// A level with both a positional and subcommands breaks the definition rule, so parse throws
// instead of returning an Outcome with an exit status.
TEST(CliDefinition, PositionalWithSubcommandsIsRejected) {
  Parser p = Tree();
  p.positional = Positional{.name = "x"};
  EXPECT_THROW(parse(p, {}), std::logic_error);
}

// parse_or_exit prints the texts itself and names the program after argv[0]
// unless the definition fixes the name.
TEST(CliParseOrExit, ProgFromArgv0AndPrinting) {
  ::setenv("COLUMNS", "80", 1);
  // With prog cleared, parse_or_exit must name the program from the basename of argv[0], so
  // "/opt/tools/bin/tree" yields "tree" and the stderr text matches kTreeUsage. COLUMNS is set to
  // 80 before this so the wrapping matches the constants whatever the real terminal is.
  Parser unnamed = Tree();
  unnamed.prog.clear();
  // The words live in std::string objects so argv can hold writable char pointers, as main
  // receives. The array ends with a null entry that argc does not count.
  std::string argv0 = "/opt/tools/bin/tree";
  std::string word = "bogus";
  char* argv[] = {argv0.data(), word.data(), nullptr};
  // Starting from -1 makes the check below prove that parse_or_exit wrote the status.
  int status = -1;
  // Both streams are captured before the call because an error goes to stderr and must leave
  // stdout empty.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::optional<Args> args = parse_or_exit(unnamed, 2, argv, &status);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(args);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "");
  // The printed error matches what parse returns in err: the usage followed by the error line.
  EXPECT_EQ(err, std::string(kTreeUsage) +
                     "tree: error: argument cmd: invalid choice: 'bogus' (choose from 'show', 'group')\n");

  // Tool fixes its prog to "tool", so argv[0] is ignored here. Help goes to stdout with status 0
  // and no Args, and only stdout is captured for this call.
  std::string help = "-h";
  char* help_argv[] = {argv0.data(), help.data(), nullptr};
  Parser fixed = Tool();
  testing::internal::CaptureStdout();
  args = parse_or_exit(fixed, 2, help_argv, &status);
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(args);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, kToolHelp);

  // With argc 1 there are no words, so Args is returned filled with defaults and status reads 0.
  char* bare_argv[] = {argv0.data(), nullptr};
  args = parse_or_exit(fixed, 1, bare_argv, &status);
  ASSERT_TRUE(args);
  EXPECT_EQ(status, 0);
  // No --count was given, so the value read back is the definition's default_int of 3.
  EXPECT_EQ(args->integer("count"), 3);
  ::unsetenv("COLUMNS");
}

}  // namespace
}  // namespace korvane::cli
