// A small argparse-compatible command-line parser: the same word classes,
// usage lines, "PROG: error: MSG" texts and exit statuses (2 for usage
// errors, 0 after help), subcommands included.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane::cli {

enum class Kind { Flag, Text, Int };

struct Option {
  std::vector<std::string> names;  // e.g. {"--budget", "-b"}; first is shown in usage
  Kind kind = Kind::Text;
  std::string dest;                // key in Args; default: first long name, "-" -> "_"
  std::string metavar;             // default: dest in capitals
  std::string help;
  bool required = false;
  std::optional<std::string> default_text;
  std::optional<std::int64_t> default_int;
};

struct Positional {
  std::string name;                // e.g. "query"
  std::string help;
  enum class Nargs { One, Optional, ZeroOrMore } nargs = Nargs::ZeroOrMore;
};

struct Parser {
  std::string prog;
  std::string description;
  std::string epilog;
  std::vector<Option> options;
  std::vector<Positional> positionals;
  // Required subcommands, chosen by the first positional word.
  std::string subcommand_dest;     // e.g. "cmd", "action_cmd"
  std::vector<std::pair<std::string, std::shared_ptr<Parser>>> subcommands;
  std::map<std::string, std::string> subcommand_help;
};

struct Args {
  std::map<std::string, bool> flags;
  std::map<std::string, std::optional<std::string>> texts;
  std::map<std::string, std::optional<std::int64_t>> ints;
  std::map<std::string, std::vector<std::string>> lists;   // positionals
  std::vector<std::string> commands;                       // chosen subcommand path

  bool flag(const std::string& dest) const;
  std::optional<std::string> text(const std::string& dest) const;
  std::optional<std::int64_t> integer(const std::string& dest) const;
  const std::vector<std::string>& list(const std::string& dest) const;
};

// Result of parsing: either Args, or an exit status with what to print.
struct Outcome {
  std::optional<Args> args;
  int exit_status = 0;
  std::string out;   // help text (stdout)
  std::string err;   // usage + "PROG: error: MSG" (stderr)
};

Outcome parse(const Parser& parser, const std::vector<std::string>& words);

// Convenience for main(): prints Outcome's texts; returns args or nullopt
// (then *status holds the exit status).
std::optional<Args> parse_or_exit(const Parser& parser, int argc, char** argv, int* status);

std::string format_usage(const Parser& parser);

}  // namespace korvane::cli
