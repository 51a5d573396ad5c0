/*
 * Runs two scans of one project, the syntax-tree scan and codemap's regex scan loaded from a
 * shared library. compare writes each graph to its output file and reduces each to a GraphTally.
 * print_report then lays the two tallies out as fixed-width rows. The regex side is optional
 * throughout: if the library cannot be found or bound, the report is printed with "-" columns and
 * without the breakdown. The Graph and JSON overloads of tally fill the same fields, so the report
 * does not depend on where a graph came from.
 */
#include "syntaxmap/compare.h"

#include "codemap/c_api.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/pyvalue.h"
#include "common/self_path.h"
#include "common/text.h"
#include "syntaxmap/scan.h"

#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace syntaxmap {

using korvane::Json;

namespace {

constexpr const char* kCodemapLibrary = "libcodemap.so";
constexpr const char* kHeavyRule = "\u2550";  // ═
constexpr const char* kLightRule = "\u2500";  // ─

// Counts repetitions rather than bytes, so a multi-byte rule character such as the box-drawing
// ones still gives n visible characters.
std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Two blanks, the label padded to 35, then two values right-aligned in 10;
// widths count characters and are minimums.
std::string row(std::string_view label, std::string_view a, std::string_view b) {
  // Each row is 2+35+1+10+1+10 = 59 characters when nothing overflows. A label longer than 35 or a
  // value longer than 10 is not cut; it shifts the rest of the line right.
  return "  " + korvane::pad_right(label, 35) + " " + korvane::pad_left(a, 10) + " " +
         korvane::pad_left(b, 10);
}

// "[...]" of the first five ids in sorted order, each quoted as a literal.
std::string sample_list(const std::vector<std::string>& ids) {
  // The ids are already sorted because both callers build them by walking a std::set. The
  // ellipsis-free list shows at most five, while the caller prints the full count separately.
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += korvane::py_repr(ids[i]);
  }
  return out + "]";
}

// Set difference a minus b, in a's sorted order. Each lookup in b is logarithmic.
std::vector<std::string> difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& id : a) {
    if (!b.contains(id)) out.push_back(id);
  }
  return out;
}

using ScanFn = decltype(&korvane_codemap_scan_excluding);
using FreeFn = decltype(&korvane_codemap_free);

std::string call_scan(ScanFn scan, FreeFn free_fn, const std::string& root,
                      const std::vector<std::string>& exclude) {
  // These pointers borrow from `exclude`, so they stay valid only while the caller's vector is
  // alive, which covers the whole scan call.
  std::vector<const char*> paths;
  for (const std::string& p : exclude) paths.push_back(p.c_str());
  char* raw = nullptr;
  std::size_t len = 0;
  const int rc = scan(root.c_str(), paths.data(), paths.size(), &raw, &len);
  // Takes ownership before the rc check so the buffer is freed even when the throw below fires.
  std::unique_ptr<char, FreeFn> owned(raw, free_fn);
  std::string text = raw != nullptr ? std::string(raw, len) : std::string();
  if (rc != 0) throw korvane::Error("codemap scan failed: " + text);
  return text;
}

}  // namespace

// Counts come from the graph's own totals, while types and ids come only from nodes whose kind is
// "symbol".
GraphTally tally(const korvane::Graph& graph) {
  GraphTally t;
  t.file_count = graph.file_count();
  t.symbol_count = graph.symbol_count;
  t.edge_count = graph.edge_count();
  for (const korvane::GraphNode& n : graph.nodes) {
    if (n.kind_text() != "symbol") continue;
    // A reused node keeps its data as a JSON record, so the type and id are read from that record
    // instead of from n.node. A non-string or absent symbol_type counts under "?".
    if (n.reused) {
      // Reused records are file records; read them the general way anyway.
      const Json rec = n.record();
      auto type = rec.find("symbol_type");
      ++t.types[type != rec.end() && type->is_string() ? type->get<std::string>() : "?"];
      t.ids.insert(rec.at("id").get<std::string>());
      continue;
    }
    ++t.types[n.node.symbol_type];
    t.ids.insert(n.node.id);
  }
  return t;
}

// The counts are taken as stored in the JSON, not recomputed from "nodes" or "edges". at() throws
// when one of them is absent.
GraphTally tally(const korvane::Json& graph) {
  GraphTally t;
  t.file_count = graph.at("file_count").get<std::int64_t>();
  t.symbol_count = graph.at("symbol_count").get<std::int64_t>();
  t.edge_count = graph.at("edge_count").get<std::int64_t>();
  for (const Json& n : graph.at("nodes")) {
    auto kind = n.find("kind");
    // A node with no kind, or a non-string kind, is skipped just like any non-symbol node.
    if (kind == n.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "symbol") {
      continue;
    }
    auto type = n.find("symbol_type");
    // py_str renders any JSON value as text, so a non-string symbol_type still gets its own
    // bucket.
    ++t.types[type != n.end() ? korvane::py_str(*type) : "?"];
    t.ids.insert(n.at("id").get<std::string>());
  }
  return t;
}

std::optional<RegexScan> bind_regex_scan(const std::string& program_dir) {
  std::string found;
  // The "src/" location is tried first; the first candidate that is a regular file wins, even if
  // it later fails to load.
  for (const std::string& candidate :
       {program_dir + "/src/" + kCodemapLibrary, program_dir + "/" + kCodemapLibrary}) {
    if (korvane::is_regular_file(candidate)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) return std::nullopt;
  // The handle stays open for the rest of the run: the bound function lives
  // in it.
  void* handle = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  auto scan = reinterpret_cast<ScanFn>(dlsym(handle, "korvane_codemap_scan_excluding"));
  auto free_fn = reinterpret_cast<FreeFn>(dlsym(handle, "korvane_codemap_free"));
  // If either symbol is missing, the handle is closed and nothing is bound, so a half-resolved
  // library is never used.
  if (scan == nullptr || free_fn == nullptr) {
    dlclose(handle);
    return std::nullopt;
  }
  // The lambda captures only the two raw function pointers. The handle is deliberately never
  // closed, so both pointers stay callable for as long as the RegexScan exists.
  return RegexScan([scan, free_fn](const std::string& root, const std::vector<std::string>& exclude) {
    return call_scan(scan, free_fn, root, exclude);
  });
}

void print_report(std::ostream& out, const GraphTally& ast, const GraphTally* regex,
                  double ast_seconds, double regex_seconds, const std::string& ast_out,
                  const std::string& regex_out) {
  // Reads one count field through a pointer to member, or gives "-" when there is no regex side.
  auto count = [&](std::int64_t GraphTally::*field) {
    return regex != nullptr ? std::to_string(regex->*field) : std::string("-");
  };
  out << '\n' << repeat(kLightRule, 60) << '\n';
  out << row("Metric", "AST", "Regex") << '\n';
  out << repeat(kLightRule, 60) << '\n';
  // Without a regex side the regex time is always printed as 0.00, whatever was passed in.
  out << row("Scan time (s)", korvane::format_fixed(ast_seconds, 2),
             korvane::format_fixed(regex != nullptr ? regex_seconds : 0.0, 2))
      << '\n';
  out << row("Files indexed", std::to_string(ast.file_count), count(&GraphTally::file_count))
      << '\n';
  out << row("Symbols extracted", std::to_string(ast.symbol_count),
             count(&GraphTally::symbol_count))
      << '\n';
  out << row("Edges (imports/refs)", std::to_string(ast.edge_count),
             count(&GraphTally::edge_count))
      << '\n';
  if (regex != nullptr) {
    // The breakdown rows are the sorted union of type names from both sides. A type one side lacks
    // shows 0 for that side.
    std::set<std::string> types;
    for (const auto& [type, n] : ast.types) types.insert(type);
    for (const auto& [type, n] : regex->types) types.insert(type);
    out << "\n  Symbol breakdown:\n";
    out << row("Type", "AST", "Regex") << '\n';
    out << "  " << repeat(kLightRule, 55) << '\n';
    for (const std::string& type : types) {
      auto a = ast.types.find(type);
      auto r = regex->types.find(type);
      out << row(type, std::to_string(a != ast.types.end() ? a->second : 0),
                 std::to_string(r != regex->types.end() ? r->second : 0))
          << '\n';
    }
    // These compare symbol ids as exact strings, so the same symbol with a differently spelled id
    // counts once on each side.
    const std::vector<std::string> only_ast = difference(ast.ids, regex->ids);
    const std::vector<std::string> only_regex = difference(regex->ids, ast.ids);
    out << "\n  Symbols found ONLY by AST (" << only_ast.size()
        << " total): " << sample_list(only_ast) << '\n';
    out << "  Symbols found ONLY by Regex (" << only_regex.size()
        << " total): " << sample_list(only_regex) << '\n';
  }
  out << "\n  AST graph:   " << korvane::pnorm(ast_out) << '\n';
  if (regex != nullptr) out << "  Regex graph: " << korvane::pnorm(regex_out) << '\n';
  out << '\n';
}

void compare(const std::string& root, const std::string& ast_out, const std::string& regex_out,
             std::ostream& out, const CompareOptions& options, const Grammars& g) {
  out << '\n' << repeat(kHeavyRule, 60) << '\n';
  out << "  Comparing AST vs Regex on: " << korvane::name(root) << '\n';
  out << repeat(kHeavyRule, 60) << '\n';

  ScanOptions scan_options;
  scan_options.exclude_resolved = options.exclude_resolved;
  auto t0 = std::chrono::steady_clock::now();
  // Only the AST scan is timed here; writing the file and tallying happen after seconds_since is
  // taken.
  const korvane::Graph ast_graph = scan_graph(root, nullptr, scan_options, g);
  const double ast_seconds = korvane::seconds_since(t0);
  {
    // The scope ends the writer right after commit, so the AST graph file is complete before the
    // regex scan starts.
    korvane::AtomicFileWriter file(ast_out);
    ast_graph.write_text([&file](std::string_view piece) { file.write(piece); });
    file.commit();
  }
  const GraphTally ast = tally(ast_graph);

  std::optional<GraphTally> regex;
  double regex_seconds = 0.0;
  // An empty program_dir falls back to the executable's own directory.
  const std::string program_dir =
      options.program_dir.empty() ? korvane::executable_dir() : options.program_dir;
  if (std::optional<RegexScan> regex_scan = bind_regex_scan(program_dir)) {
    t0 = std::chrono::steady_clock::now();
    // The regex scan gets the same resolved exclusions as the AST scan, so neither reads the
    // command's output files. A failing scan throws out of compare, leaving ast_out already
    // written.
    const std::string text = (*regex_scan)(root, options.exclude_resolved);
    regex_seconds = korvane::seconds_since(t0);
    korvane::write_file_atomic(regex_out, text);
    // The regex graph is written before it is parsed, so the file exists even if parsing or
    // tallying then throws.
    regex = tally(korvane::parse_json(text));
  } else {
    out << "  [warn] Original codemap not found \u2014 skipping regex comparison\n";
  }
  print_report(out, ast, regex ? &*regex : nullptr, ast_seconds, regex_seconds, ast_out,
               regex_out);
}

}  // namespace syntaxmap
