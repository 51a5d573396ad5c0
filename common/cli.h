// A small argparse-compatible command-line parser: the same word classes,
// usage lines, help listings, "PROG: error: MSG" texts and exit statuses
// (2 for usage errors, 0 after help), nested subcommands included.
//
// A definition is plain data:
//
//   cli::Parser p{.description = "Scan project and build information graph JSON.",
//                 .options = {{.names = {"--root"}, .help = "Project root to scan.",
//                              .default_text = "."}}};
//   int status = 0;
//   auto args = cli::parse_or_exit(p, argc, argv, &status);
//   if (!args) return status;
//   std::string root = *args->text("root");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::cli {

enum class Kind { Flag, Text, Int };

struct Option {
  // e.g. {"--budget", "-b"}; the first is the one shown in the usage line.
  std::vector<std::string> names{};
  Kind kind = Kind::Text;
  std::string dest{};     // key in Args; default: first long name, "-" -> "_"
  std::string metavar{};  // default: dest in capitals
  std::string help{};
  bool required = false;
  // Int only: a value below zero is a usage error (status 2).
  bool non_negative = false;
  // Text only: the value names a file, so an empty one is a usage error
  // (status 2) rather than a name that every later step misreads.
  bool file_name = false;
  std::optional<std::string> default_text{};
  std::optional<std::int64_t> default_int{};
  // Required only: when the option is missing while words were left that no
  // option took (e.g. a query typed without its option), the text this
  // gives for those words, when not empty, follows the error as one more
  // line, "PROG: hint: TEXT". The error line itself stays as argparse's.
  std::function<std::string(const std::vector<std::string>& left_words)> missing_hint{};
};

// A positional that takes zero or more words ("[query ...]"). Only the first
// unbroken run of positional words is taken; words after an option that split
// the run are unrecognized arguments.
struct Positional {
  std::string name{};  // also its key in Args::lists
  std::string help{};
};

struct Subcommand;

struct Parser {
  // The root's program name; empty means basename(argv[0]) in parse_or_exit.
  // A subcommand's prog is always its parent's prog, a blank and its word.
  std::string prog{};
  std::string description{};
  std::string epilog{};
  std::vector<Option> options{};
  // A level has a positional or subcommands, not both.
  std::optional<Positional> positional{};
  // When subcommands are given, one must be chosen; its word is stored in
  // Args::texts under this key (e.g. "cmd", "action_cmd").
  std::string subcommand_dest{};
  std::vector<Subcommand> subcommands{};
};

struct Subcommand {
  std::string name{};
  std::string help{};  // shown in the parent's listing
  Parser parser{};
};

// Values of the chosen levels. Every option of a chosen level has an entry:
// its value, else its default (nullopt when it has none). Reading a key that
// no chosen level defines throws std::out_of_range, so a misspelt key fails
// loudly instead of reading as "not given".
struct Args {
  std::map<std::string, bool> flags{};
  std::map<std::string, std::optional<std::string>> texts{};
  std::map<std::string, std::optional<std::int64_t>> ints{};
  std::map<std::string, std::vector<std::string>> lists{};  // positionals
  std::vector<std::string> commands{};                      // chosen words, outermost first

  bool flag(const std::string& dest) const;
  std::optional<std::string> text(const std::string& dest) const;
  std::optional<std::int64_t> integer(const std::string& dest) const;
  const std::vector<std::string>& list(const std::string& dest) const;
};

// Either Args, or an exit status with what to print.
struct Outcome {
  std::optional<Args> args{};
  int exit_status = 0;
  std::string out{};  // help text (stdout)
  std::string err{};  // usage + "PROG: error: MSG" (stderr)
};

// Parses the words after the program name. `columns` is the terminal width
// that help and usage texts are wrapped for (argparse's default is 80).
Outcome parse(const Parser& parser, const std::vector<std::string>& words, int columns = 80);

// For main(): takes the prog from argv[0] when the parser has none, wraps for
// the terminal (COLUMNS, else the size of stdout, else 80), prints Outcome's
// texts and returns the args, or nullopt with *status set to the exit status.
std::optional<Args> parse_or_exit(const Parser& parser, int argc, char** argv, int* status);

// "usage: PROG [-h] ...\n" and the full help text of the root level.
std::string format_usage(const Parser& parser, int columns = 80);
std::string format_help(const Parser& parser, int columns = 80);

}  // namespace korvane::cli
