// The launcher's command line: the options record and its parser.
#pragma once

#include "common/cli.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brc_claude {

inline constexpr const char* DEFAULT_MODEL = "claude-sonnet-4-6";

// One field per option; read-only once built.
struct Options {
  std::vector<std::string> query{};
  std::string project_root = ".";
  std::int64_t budget = 5000;
  std::int64_t max_files = 8;
  std::string model = DEFAULT_MODEL;
  bool json = false;
  bool dry_run = false;
  bool no_permissions = false;
  bool no_session = false;
  bool verbose = false;
};

// The parser definition: program "brc-claude", the question words, then the
// options in listing order.
korvane::cli::Parser launcher_parser();

// The record for arguments that the parser accepted.
Options options_from(const korvane::cli::Args& args);

// Parses the words after the program name. Help goes to standard output and
// usage errors to standard error; then nullopt is returned with *exit_status
// set (0 after help, 2 for a usage error) and nothing of the run may happen.
std::optional<Options> parse_args(int argc, char** argv, int* exit_status);

// The question words joined with single blanks, white space removed from
// both ends; inner white space stays as typed.
std::string question_text(const std::vector<std::string>& words);

}  // namespace brc_claude
