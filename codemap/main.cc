// codemap: scans a project into the information graph and writes the graph
// and its symbol index.
#include "codemap/scan.h"
#include "codemap/symbol_index.h"
#include "common/cli.h"
#include "common/files.h"
#include "common/graph_files.h"
#include "common/json.h"
#include "common/main.h"
#include "common/paths.h"
#include "common/scan_command.h"
#include "common/text.h"

#include <iostream>
#include <string>

namespace {

constexpr const char* kDefaultOut = "brindle-dashboard/data/info_graph.json";

korvane::cli::Parser make_parser(const char* argv0) {
  return korvane::scan_command_parser(
      argv0, {.name = "codemap",
              .description = "Scan project and build information graph JSON.",
              .root_help = "Project root to scan.",
              .out_default = kDefaultOut,
              .out_help = "Output JSON path."});
}

int run(int argc, char** argv) {
  const korvane::cli::Parser parser = make_parser(argc > 0 ? argv[0] : nullptr);
  int status = 0;
  auto args = korvane::cli::parse_or_exit(parser, argc, argv, &status);
  if (!args) return status;
  const std::string root_arg = args->text("root").value_or(".");
  // The output path is used in its normal form (repeated separators, "."
  // components and a trailing separator dropped), the form that is printed.
  const std::string out =
      korvane::pnorm(args->text("out").value_or(kDefaultOut));
  const std::string index_path = korvane::beside_output(out, "symbol_index.json");

  // The graph and the index must be two files: writing one over the other
  // would leave a graph that the next run cannot reuse.
  const std::string out_resolved = korvane::resolve(out);
  const std::string index_resolved = korvane::resolve(index_path);
  if (out_resolved == index_resolved) {
    std::cerr << korvane::cli::format_usage(parser) << parser.prog
              << ": error: argument --out: must not be the symbol index path: "
              << korvane::one_line(out) << '\n';
    return 2;
  }

  // A mistyped root must not replace a good graph with an empty one.
  const std::string root = korvane::resolve(root_arg);
  if (!korvane::is_dir(root)) {
    std::cerr << parser.prog << ": root is not a directory: " << korvane::one_line(root_arg)
              << '\n';
    return 1;
  }

  // A refused output refuses the run before either file is written.
  korvane::check_output(out);
  korvane::check_output(index_path);
  korvane::make_dirs(korvane::parent(out));

  codemap::ScanOptions options;
  // Never read the command's own previous output as project files.
  options.exclude_resolved = {out_resolved, index_resolved};
  // The previous graph is read while the project's files are.
  options.stored_loader = [&out] { return korvane::load_stored_files(out); };
  const codemap::Graph& graph =
      korvane::keep_until_exit(codemap::scan_graph(root, nullptr, options));

  const std::size_t index_entries = korvane::write_graph_files(graph, out, index_path);

  std::cout << "Scanned: " << graph.file_count() << " files, " << graph.symbol_count
            << " symbols, " << graph.edge_count() << " edges\n"
            << "Wrote: " << out << '\n'
            << "Symbol index: " << index_path << " (" << index_entries << " symbols)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("codemap", "codemap: error: ", argc, argv, run);
}
