#include "br/cmd_graph.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "br/cmd_action_log.h"
#include "br/store.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/pyvalue.h"
#include "common/text.h"

namespace br {

namespace {

void write_edge_line(std::string& out, const Json& edge) {
  out += "- ";
  out += field_text(edge, "from");
  out += " --";
  out += field_text(edge, "rel");
  out += "--> ";
  out += field_text(edge, "to");
  out += '\n';
}

// An event's member with the fallback used only when the key is absent; a
// present null still prints "None".
std::string event_text(const Json& event, std::string_view key, std::string_view absent) {
  auto it = event.find(key);
  return it == event.end() ? std::string(absent) : korvane::py_str(*it);
}

// The stored graph for the project the command runs in (BRINDLE_PROJECT_ROOT,
// else the working directory). The hooks run in whichever project the
// assistant works on: a graph of another one, or of a folder above, is still
// used, but never in silence.
Graph load_graph_for_project() {
  const Graph graph = with_rebuild_advice(DEFAULT_ROOT(), load_graph);
  if (auto warning = foreign_graph_warning(graph, DEFAULT_ROOT()))
    std::cerr << "br: warning: " << *warning << '\n';
  return graph;
}

RetrieveResult retrieve_stored(const Graph& graph, const std::string& query,
                               std::int64_t top_files, std::int64_t top_edges) {
  return with_rebuild_advice(DEFAULT_ROOT(),
                             [&] { return retrieve(graph, query, top_files, top_edges); });
}

}  // namespace

std::string field_text(const Json& record, std::string_view key) {
  if (!record.is_object()) return "None";
  auto it = record.find(key);
  return it == record.end() ? "None" : korvane::py_str(*it);
}

std::string retrieve_text(std::string_view query, const RetrieveResult& result) {
  std::string out = "Query: ";
  out += query;
  out += "\n\nRelevant files:\n";
  for (const Json& row : result.files) out += "- " + field_text(row, "id") + "\n";
  out += "\nRelevant relations:\n";
  for (const Json& edge : result.edges) write_edge_line(out, edge);
  return out;
}

Json retrieve_payload(std::string_view query, const RetrieveResult& result) {
  Json payload = Json::object();
  payload["query"] = std::string(query);
  payload["files"] = Json::array();
  for (const Json& row : result.files) payload["files"].push_back(row);
  payload["edges"] = Json::array();
  for (const Json& edge : result.edges) payload["edges"].push_back(edge);
  return payload;
}

std::string choose_prime_query(const std::string& option_value) {
  if (!option_value.empty()) return option_value;
  if (const char* env = std::getenv("BR_QUERY")) return env;
  return std::string(DEFAULT_PRIME_QUERY);
}

void write_prime_block(std::ostream& out, std::string_view query, const RetrieveResult& result,
                       const std::vector<Json>& events) {
  out << "# Brindle Active\n\n"
      << "## Rules\n"
      << "- Prefer focused context over full transcript dumps.\n"
      << "- Use graph-backed files/edges for impact analysis.\n"
      << "- Preserve existing behavior unless request says otherwise.\n\n"
      << "## Current Focus\n"
      << "- Query: " << query << "\n\n";

  std::string block = "## Relevant Files (Top " + std::to_string(result.files.size()) + ")\n";
  for (const Json& row : result.files) block += "- " + field_text(row, "id") + "\n";
  block += "\n## Relevant Relations (Top " + std::to_string(result.edges.size()) + ")\n";
  for (const Json& edge : result.edges) write_edge_line(block, edge);
  out << block << '\n';

  // A line of another kind than an object, written by other hands, is no
  // event; the hook runs before every prompt and must not fail on it.
  std::vector<const Json*> trail;
  for (const Json& event : events) {
    if (event.is_object()) trail.push_back(&event);
  }
  out << "## Action Trail (Recent " << trail.size() << ")\n";
  if (trail.empty()) out << "- (no actions recorded yet)\n";
  for (const Json* event : trail) {
    out << "- [" << event_text(*event, "kind", "unknown") << "] "
        << event_text(*event, "summary", "") << '\n';
  }
}

int cmd_scan(const korvane::cli::Args& args) {
  const std::string root = korvane::resolve(args.text("root").value_or(""));
  // A mistyped root must not replace the one stored graph with an empty one.
  if (!korvane::is_dir(root)) {
    std::cerr << "br scan: error: project root is not a directory: " << korvane::one_line(root)
              << '\n';
    return 1;
  }
  const std::string out_arg = args.text("out").value_or("");
  // An output that will be refused is refused before the scan, and before
  // br's data folder is made.
  if (!out_arg.empty()) korvane::check_output(out_arg);
  const std::string out = out_arg.empty() ? GRAPH_JSON() : korvane::resolve(out_arg);
  const korvane::Graph graph = scan_and_store(root, out, nullptr, out_arg);
  std::cout << "Scanned: " << graph.node_count() << " nodes, " << graph.edge_count()
            << " edges\n"
            << "Wrote: " << out << '\n';
  return 0;
}

int cmd_retrieve(const korvane::cli::Args& args) {
  const std::string query = args.text("query").value_or("");
  const Graph graph = load_graph_for_project();
  const RetrieveResult result = retrieve_stored(graph, query, args.integer("top_files").value_or(20),
                                                args.integer("top_edges").value_or(40));
  if (args.flag("json")) {
    std::cout << korvane::dump_json(retrieve_payload(query, result), korvane::Layout::Indented)
              << '\n';
  } else {
    std::cout << retrieve_text(query, result);
  }
  return 0;
}

int cmd_prime(const korvane::cli::Args& args) {
  const Graph graph = load_graph_for_project();
  const std::string query = choose_prime_query(args.text("query").value_or(""));
  const RetrieveResult result = retrieve_stored(graph, query, args.integer("top_files").value_or(12),
                                                args.integer("top_edges").value_or(20));
  const std::vector<Json> events = read_action_events(args.integer("recent_actions").value_or(8));
  write_prime_block(std::cout, query, result, events);
  return 0;
}

}  // namespace br
