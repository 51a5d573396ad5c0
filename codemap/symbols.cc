// Symbol records, their body hashes, the dispatch of the regex extractors by
// extension, and the step that turns records into symbol nodes.
#include "codemap/symbols.h"

#include "codemap/keywords.h"
#include "codemap/symbol_passes.h"
#include "common/text.h"
#include "common/symbol_names.h"

namespace codemap {

// Built once on first call; it lists the same seven extensions that _extract_symbols_for_file
// dispatches on.
const std::vector<std::string>& SYMBOL_EXTS() {
  static const std::vector<std::string> exts = {".ts", ".tsx", ".js", ".jsx",
                                                ".py", ".php", ".cs"};
  return exts;
}

std::string _body_hash(const std::vector<std::string_view>& lines, std::int64_t start,
                       std::int64_t end) {
  // The syntax-tree scanner hashes its symbols with the same shared rule.
  return korvane::body_hash(lines, start, end);
}

// lines are views into content, so the text has to outlive the collector.
SymbolCollector::SymbolCollector(std::string_view content, const std::string& path)
    : file_path(path), lines(korvane::splitlines(content)) {}

std::int64_t SymbolCollector::block_end_ts(std::int64_t start) {
  // A fresh slot is inserted with 0 and filled once, so repeat calls for the same start line scan
  // nothing.
  auto [it, fresh] = ts_ends_.try_emplace(start, 0);
  if (fresh) it->second = _find_block_end_ts(lines, start);
  return it->second;
}

void SymbolCollector::add(std::string_view name, std::string_view sym_type,
                          std::int64_t line_start, std::int64_t line_end,
                          std::string_view confidence, bool exported) {
  auto [hash, fresh] = hashes_.try_emplace({line_start, line_end});
  if (fresh) hash->second = _body_hash(lines, line_start, line_end);
  SymbolRecord r;
  // For path "a.ts" and name "f" the id is "a.ts::f".
  r.id = file_path + "::" + std::string(name);
  r.name = std::string(name);
  r.symbol_type = std::string(sym_type);
  r.line_start = line_start;
  r.line_end = line_end;
  r.body_hash = hash->second;
  r.confidence = std::string(confidence);
  r.exported = exported;
  r.keywords = _name_keywords(name);
  symbols.push_back(std::move(r));
}

// Nodes and edges are appended in record order after whatever the vectors already hold.
void _append_symbol_nodes(std::vector<Node>& nodes, std::vector<Json>& edges,
                          const std::vector<SymbolRecord>& syms, const std::string& file_id,
                          const std::string& ext) {
  for (const SymbolRecord& s : syms) {
    // The record is copied for the fill call, leaving syms unchanged; each node is paired with an
    // edge from the file id to the record's id.
    korvane::fill_symbol_node(nodes.emplace_back(), SymbolRecord(s), file_id, ext);
    edges.push_back(edge_record(file_id, s.id, "contains"));
  }
}

std::vector<SymbolRecord> _extract_symbols_for_file(std::string_view content,
                                                    const std::string& file_id,
                                                    const std::string& ext) {
  // Exact comparison: the scan driver lower-cases the extension first, a
  // direct caller gets nothing for ".TS".
  if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") {
    return extract_symbols_ts(content, file_id);
  }
  if (ext == ".py") return extract_symbols_py(content, file_id);
  if (ext == ".cs") return extract_symbols_cs(content, file_id);
  if (ext == ".php") return extract_symbols_php(content, file_id);
  // Every other extension, including an empty one, returns no records.
  return {};
}

}  // namespace codemap
