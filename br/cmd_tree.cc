#include "br/cmd_tree.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "br/cmd_action_log.h"
#include "br/cmd_graph.h"
#include "br/cmd_stats.h"
#include "br/store.h"
#include "common/text.h"

namespace br {

namespace {

using korvane::cli::Kind;
using korvane::cli::Option;
using korvane::cli::Parser;
using korvane::cli::Subcommand;

Option text_option(std::string name, std::string help, std::optional<std::string> def,
                   bool required = false) {
  Option o;
  o.names = {std::move(name)};
  o.kind = Kind::Text;
  o.help = std::move(help);
  o.required = required;
  o.default_text = std::move(def);
  return o;
}

// Counts below zero would silently drop entries from the end of a list;
// they are refused as usage errors instead.
Option count_option(std::string name, std::int64_t def) {
  Option o;
  o.names = {std::move(name)};
  o.kind = Kind::Int;
  o.non_negative = true;
  o.default_int = def;
  return o;
}

// A query typed without its option ("br retrieve some words") is refused as
// argparse refuses it; the hint shows the command that was meant. Words that
// look like options are left out of it.
std::string query_hint(const std::vector<std::string>& left_words) {
  std::vector<std::string> words;
  for (const std::string& w : left_words) {
    if (!w.starts_with("-")) words.push_back(w);
  }
  if (words.empty()) return "";
  return "give the query with --query: br retrieve --query " +
         korvane::shell_quote(korvane::join(words, " "));
}

Option flag_option(std::string name) {
  Option o;
  o.names = {std::move(name)};
  o.kind = Kind::Flag;
  return o;
}

}  // namespace

Parser build_parser() {
  Parser scan;
  // An empty --out stands for the stored graph, as a missing one does.
  scan.options = {text_option("--root", "Project root to scan", DEFAULT_ROOT()),
                  text_option("--out", "Output graph JSON", GRAPH_JSON())};

  Parser retrieve_cmd;
  Option query = text_option("--query", "Natural language task/query", std::nullopt, true);
  query.missing_hint = query_hint;
  retrieve_cmd.options = {std::move(query), count_option("--top-files", 20),
                          count_option("--top-edges", 40), flag_option("--json")};

  Parser prime;
  prime.options = {text_option("--query", "Current query/task", ""),
                   count_option("--top-files", 12), count_option("--top-edges", 20),
                   count_option("--recent-actions", 8)};

  Parser log;
  log.options = {text_option("--kind", "Action kind", std::nullopt, true),
                 text_option("--summary", "Short action summary", ""),
                 text_option("--meta", "JSON object metadata", "")};
  Parser action;
  action.subcommand_dest = "action_cmd";
  action.subcommands = {Subcommand{"log", "Append action event", log}};

  Parser stats;
  stats.options = {flag_option("--json")};

  Parser root;
  root.description = "Brindle starter CLI";
  root.subcommand_dest = "cmd";
  root.subcommands = {
      Subcommand{"scan", "Scan project and build info graph", scan},
      Subcommand{"retrieve", "Retrieve relevant files/edges for a query", retrieve_cmd},
      Subcommand{"prime", "Output compact context for Claude hooks", prime},
      Subcommand{"action", "Action graph operations", action},
      Subcommand{"stats", "Token usage stats", stats}};
  return root;
}

int main(int argc, char** argv) {
  // The path constants are fixed before the command line is looked at, as
  // the defaults of scan's options need them.
  init_paths();
  int status = 0;
  std::optional<korvane::cli::Args> args =
      korvane::cli::parse_or_exit(build_parser(), argc, argv, &status);
  if (!args) return status;
  const std::string& cmd = args->commands.at(0);
  if (cmd == "scan") return cmd_scan(*args);
  if (cmd == "retrieve") return cmd_retrieve(*args);
  if (cmd == "prime") return cmd_prime(*args);
  if (cmd == "action") return cmd_action_log(*args);
  if (cmd == "stats") return cmd_stats(*args);
  throw std::logic_error("br: no handler for command " + cmd);
}

}  // namespace br
