// syntaxmap: scans a project with syntax trees into the information graph,
// writes the graph and its symbol index, or compares the scan with codemap's
// regex scan side by side.
#include "common/cli.h"
#include "common/files.h"
#include "common/graph_files.h"
#include "common/main.h"
#include "common/paths.h"
#include "common/scan_command.h"
#include "common/text.h"
#include "syntaxmap/compare.h"
#include "syntaxmap/grammars.h"
#include "syntaxmap/scan.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kDefaultOut = ".brindle/info_graph.json";

korvane::cli::Parser make_parser(const char* argv0) {
  korvane::cli::Parser p = korvane::scan_command_parser(
      argv0, {.name = "syntaxmap",
              .description = "Korvane Pro AST codemap",
              .root_help = "Project root to scan",
              .out_default = kDefaultOut,
              .out_help = "Output JSON path"});
  korvane::cli::Option compare;
  compare.names = {"--compare"};
  compare.kind = korvane::cli::Kind::Flag;
  compare.help = "Compare AST vs regex side-by-side";
  p.options.push_back(compare);
  return p;
}

int refuse_out(const korvane::cli::Parser& parser, const std::string& what,
               const std::string& out) {
  std::cerr << korvane::cli::format_usage(parser) << parser.prog
            << ": error: argument --out: must not be the " << what
            << " path: " << korvane::one_line(out) << '\n';
  return 2;
}

// Every scan worker parses file after file, and each parse allocates and
// frees a whole syntax tree. By default glibc hands the freed top of a
// thread's heap back to the system and asks for it again on the next file,
// and every such call stalls the page faults of all other threads. Keeping
// freed memory (and medium blocks such as file texts) in the heaps avoids
// that.
void keep_freed_memory() {
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  ::mallopt(M_TOP_PAD, 64 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// A scan of a large project fills more than a gigabyte of fresh heap, and
// every 4 KB page costs a fault of its own; on virtual machines a fault is
// dear, and the faults alone can take a tenth of the scan. glibc backs its
// heaps with transparent huge pages (one fault per 2 MB) when its
// glibc.malloc.hugetlb tunable is set, but it reads tunables only from the
// environment at start-up. So where the kernel gives huge pages on request,
// the program starts itself once more with the tunable added; it reads and
// writes nothing before that. Should that fail, it carries on as it is.
void restart_with_huge_pages(char** argv) {
  constexpr std::string_view kTunable = "glibc.malloc.hugetlb=";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::string before = tunables != nullptr ? tunables : "";
  if (before.find(kTunable) != std::string::npos) return;  // set already, or by the user
  std::string modes;
  {
    // Closed before the exec below, which it would outlive: the restarted
    // program would hold one descriptor fewer for its work.
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    if (!std::getline(thp, modes)) return;
  }
  if (modes.find("[madvise]") == std::string::npos) return;
  const std::string after = (before.empty() ? "" : before + ":") + std::string(kTunable) + "1";
  if (::setenv("GLIBC_TUNABLES", after.c_str(), 1) != 0) return;
  {
    // The restarted program starts with the signals this one started with.
    const korvane::StartingSignals starting;
    ::execv("/proc/self/exe", argv);
  }
  if (tunables != nullptr) {
    ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

int run(int argc, char** argv) {
  keep_freed_memory();
  // The grammars load before anything else, so their warning comes first,
  // even before help or a usage error.
  syntaxmap::startup();

  const korvane::cli::Parser parser = make_parser(argc > 0 ? argv[0] : nullptr);
  int status = 0;
  auto args = korvane::cli::parse_or_exit(parser, argc, argv, &status);
  if (!args) return status;
  const std::string root_arg = args->text("root").value_or(".");
  const bool comparing = args->flag("compare");
  // The output path is used in its normal form (repeated separators, "."
  // components and a trailing separator dropped), the form that is printed.
  const std::string out = korvane::pnorm(args->text("out").value_or(kDefaultOut));
  const std::string index_path = korvane::beside_output(out, "symbol_index.json");
  const std::string regex_path = korvane::beside_output(out, "info_graph_regex.json");

  // Each output must be a file of its own: one written over another would
  // lose a graph.
  const std::string out_resolved = korvane::resolve(out);
  const std::string index_resolved = korvane::resolve(index_path);
  const std::string regex_resolved = korvane::resolve(regex_path);
  if (out_resolved == index_resolved) return refuse_out(parser, "symbol index", out);
  if (comparing && out_resolved == regex_resolved) return refuse_out(parser, "regex graph", out);

  // A mistyped root must not replace a good graph with an empty one.
  const std::string root = korvane::resolve(root_arg);
  if (!korvane::is_dir(root)) {
    std::cerr << parser.prog << ": root is not a directory: " << korvane::one_line(root_arg)
              << '\n';
    return 1;
  }

  // A refused output refuses the run before any file is written.
  korvane::check_output(out);
  korvane::check_output(comparing ? regex_path : index_path);
  korvane::make_dirs(korvane::parent(out));

  if (comparing) {
    syntaxmap::CompareOptions options;
    // Never read the command's own output as project files.
    options.exclude_resolved = {out_resolved, index_resolved, regex_resolved};
    syntaxmap::compare(root, out, regex_path, std::cout, options);
    return 0;
  }

  syntaxmap::ScanOptions options;
  // The regex graph of an earlier comparison run is an output too.
  options.exclude_resolved = {out_resolved, index_resolved, regex_resolved};
  // The earlier graph's file records, read while the files are parsed.
  options.stored_loader = [&out] { return korvane::load_stored_files(out); };
  korvane::Graph graph = syntaxmap::scan_graph(root, nullptr, options);

  const std::size_t index_entries = korvane::write_graph_files(graph, out, index_path);

  std::cout << '[' << (graph.ast_mode.value_or(false) ? "AST" : "regex-fallback") << "] "
            << graph.file_count() << " files, " << graph.symbol_count << " symbols, "
            << graph.edge_count() << " edges\n"
            << "Wrote: " << out << '\n'
            << "Symbol index: " << index_path << " (" << index_entries << " symbols)\n";
  std::cout.flush();
  korvane::keep_until_exit(std::move(graph));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::run_main("syntaxmap", "syntaxmap: error: ", argc, argv,
                           [](int argc, char** argv) {
                             if (argc > 0) restart_with_huge_pages(argv);
                             return run(argc, argv);
                           });
}
