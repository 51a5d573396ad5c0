#include "brc_claude/launcher.h"

#include "br/retrieve.h"
#include "br/store.h"
#include "brc_claude/assistant.h"
#include "brc_claude/ensure_graph.h"
#include "brc_claude/options.h"
#include "briefing/briefing.h"
#include "common/clock.h"
#include "common/paths.h"
#include "common/pyvalue.h"
#include "common/text.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace brc_claude {

namespace {

constexpr std::int64_t TOP_EDGES = 40;

}  // namespace

std::string packed_line(double seconds, std::int64_t tokens) {
  return "[brc] Context packed in " + korvane::format_fixed(seconds, 2) + "s (~" +
         std::to_string(tokens) + " tokens)";
}

std::string prompt_too_long_line(std::size_t prompt_bytes) {
  return "[brc] Error: the prompt is " + std::to_string(prompt_bytes) +
         " bytes, more than one command-line argument can hold (" +
         std::to_string(MAX_ARGUMENT_BYTES) + " bytes); lower --budget or --max-files.";
}

int main(int argc, char** argv) {
  // br's data paths are fixed when the launcher starts, before anything else
  // runs (even --help).
  br::init_paths();

  int status = 0;
  const std::optional<Options> parsed = parse_args(argc, argv, &status);
  if (!parsed) return status;
  const Options& options = *parsed;

  const std::string question = question_text(options.query);
  if (question.empty()) {
    std::cerr << "Usage: brc-claude [OPTIONS] \"your question here\"\n"
              << "Run brc-claude --help for full options.\n";
    return 1;
  }

  // "~" is not expanded: it names a directory of that name.
  const std::string root = korvane::resolve(options.project_root);
  if (!korvane::is_dir(root)) {
    std::cerr << "[brc] Error: project root does not exist: " << korvane::one_line(root) << '\n';
    return 1;
  }

  br::Graph graph;
  try {
    graph = _ensure_graph(root);
  } catch (const std::exception& e) {
    std::cerr << "[brc] Error loading graph: " << e.what() << '\n';
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  // A stored graph whose records cannot be read ends with the scan that
  // rebuilds it; the project's own summaries are another matter.
  const br::RetrieveResult result = br::with_rebuild_advice(
      root, [&] { return br::retrieve(graph, question, options.max_files, TOP_EDGES); });
  const korvane::Json summaries = briefing::load_summaries(root);
  const std::string context = br::with_rebuild_advice<briefing::PackTypeError>(root, [&] {
    return briefing::pack(result, summaries, graph, root, options.budget, options.max_files);
  });
  const double pack_time = korvane::seconds_since(start);

  if (options.verbose) {
    std::cerr << packed_line(pack_time, briefing::estimate_tokens(context)) << '\n';
  }

  if (options.dry_run) {
    std::cout << context << '\n';
    return 0;
  }

  if (!find_program(ASSISTANT_PROGRAM, std::getenv("PATH"))) {
    std::cerr << "[brc] Error: 'claude' binary not found in PATH.\n"
              << "Install Claude Code CLI: " << INSTALL_URL << '\n';
    return 1;
  }

  const std::string prompt = full_prompt(context, question);
  const std::vector<std::string> cmd = assistant_command(options, prompt);
  const std::vector<std::string> env = assistant_environment(environ);

  // The kernel would refuse the exec; say why instead of a bare E2BIG, and
  // never hand over a shortened prompt.
  if (prompt.size() > MAX_ARGUMENT_BYTES) {
    std::cerr << prompt_too_long_line(prompt.size()) << '\n';
    return 1;
  }

  if (options.verbose) {
    std::cerr << "[brc] Launching: claude -p ... --model " << options.model << '\n';
  }

  replace_process(ASSISTANT_PROGRAM, cmd, env);
}

}  // namespace brc_claude
