/*
 * Defines the launcher's command line and turns accepted arguments into an Options record.
 * parse_args builds the parser with launcher_parser, lets cli::parse_or_exit handle help and usage
 * errors, and only on success hands the parsed arguments to options_from. Each default appears
 * three times: in the option definitions, in the value_or fallbacks and in the Options field
 * initialisers, so changing one means changing all three. question_text is separate and turns the
 * collected question words into one prompt string.
 */
#include "brc_claude/options.h"

#include "common/text.h"

#include <utility>

namespace brc_claude {

namespace cli = korvane::cli;

namespace {

// A text option whose default is shown in help and used when the option is absent.
cli::Option text_option(std::vector<std::string> names, std::string default_text,
                        std::string help) {
  cli::Option o;
  o.names = std::move(names);
  o.kind = cli::Kind::Text;
  o.default_text = std::move(default_text);
  o.help = std::move(help);
  return o;
}

// A count below zero would make retrieval and packing drop entries from the
// end of their lists, so it is refused as a usage error.
cli::Option count_option(std::vector<std::string> names, std::int64_t default_int,
                         std::string help) {
  cli::Option o;
  o.names = std::move(names);
  o.kind = cli::Kind::Int;
  o.non_negative = true;
  o.default_int = default_int;
  o.help = std::move(help);
  return o;
}

// A flag has no value, so a form such as "--json=1" is refused by the parser rather than read as
// true.
cli::Option flag_option(std::vector<std::string> names, std::string help) {
  cli::Option o;
  o.names = std::move(names);
  o.kind = cli::Kind::Flag;
  o.help = std::move(help);
  return o;
}

}  // namespace

// The order of the options list is the order of the usage line and the help entries, which the
// help test checks word for word.
cli::Parser launcher_parser() {
  cli::Parser p;
  p.prog = "brc-claude";
  // The arrows are written as a Unicode escape so the help text matches the test's expected string
  // byte for byte.
  p.description = "Pre-injection wrapper: graph retrieval \u2192 packed context \u2192 claude -p";
  p.positional = cli::Positional{
      .name = "query", .help = "The user's question (all positional args joined with spaces)"};
  p.options = {
      text_option({"--project-root", "-r"}, ".", "Project root directory (default: current dir)"),
      count_option({"--budget", "-b"}, 5000, "Token budget for the context pack (default: 5000)"),
      count_option({"--max-files"}, 8, "Max files included in context (default: 8)"),
      text_option({"--model", "-m"}, DEFAULT_MODEL,
                  "Claude model to use (default: claude-sonnet-4-6)"),
      flag_option({"--json"}, "Add --output-format json (for benchmarks)"),
      flag_option({"--dry-run"}, "Print the packed context and exit (don't launch Claude)"),
      flag_option({"--no-permissions"}, "Add --dangerously-skip-permissions (for benchmarks)"),
      flag_option({"--no-session"}, "Add --no-session-persistence (for benchmarks)"),
      flag_option({"--verbose", "-v"}, "Print pack timing and token estimate to stderr"),
  };
  return p;
}

// Each option is read back by its long name without the dashes and with hyphens turned to
// underscores, so "--max-files" is read as "max_files" and "--dry-run" as "dry_run".
Options options_from(const cli::Args& args) {
  Options o;
  // The list may be empty when no question words were given; question_text then yields an empty
  // string.
  o.query = args.list("query");
  o.project_root = args.text("project_root").value_or(".");
  o.budget = args.integer("budget").value_or(5000);
  o.max_files = args.integer("max_files").value_or(8);
  o.model = args.text("model").value_or(DEFAULT_MODEL);
  o.json = args.flag("json");
  o.dry_run = args.flag("dry_run");
  o.no_permissions = args.flag("no_permissions");
  o.no_session = args.flag("no_session");
  o.verbose = args.flag("verbose");
  return o;
}

// On help or a usage error, exit_status is set and nullopt returned, so the caller must stop
// instead of running with defaults.
std::optional<Options> parse_args(int argc, char** argv, int* exit_status) {
  std::optional<cli::Args> args = cli::parse_or_exit(launcher_parser(), argc, argv, exit_status);
  if (!args) return std::nullopt;
  return options_from(*args);
}

// Joining comes before stripping, so empty words at the ends add only blanks that are then
// removed: {"", "a", ""} becomes " a " and then "a".
std::string question_text(const std::vector<std::string>& words) {
  return std::string(korvane::strip(korvane::join(words, " ")));
}

}  // namespace brc_claude
