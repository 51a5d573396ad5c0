// Symbol records, the per-file-type dispatch of the regex extractors, and the
// step that turns a file's records into symbol nodes and "contains" edges.
#pragma once

#include "codemap/node.h"

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace codemap {

using korvane::SymbolRecord;

// Symbol-bearing extensions (lower-cased, with the dot).
const std::vector<std::string>& SYMBOL_EXTS();

// MD5 (first 8 hex digits) of lines[start..end] joined with "\n"; indexes past
// the end are absent.
std::string _body_hash(const std::vector<std::string_view>& lines, std::int64_t start,
                       std::int64_t end);

// Appends one symbol node per record and one "contains" edge per record.
void _append_symbol_nodes(std::vector<Node>& nodes, std::vector<Json>& edges,
                          const std::vector<SymbolRecord>& syms, const std::string& file_id,
                          const std::string& ext);

// Picks the extractor by exact extension (".ts", ".tsx", ".js", ".jsx", ".py",
// ".cs", ".php"); any other value gives no records.
std::vector<SymbolRecord> _extract_symbols_for_file(std::string_view content,
                                                    const std::string& file_id,
                                                    const std::string& ext);

// (symbol type, confidence) of a TypeScript/JavaScript function from its
// non-empty name and export flag alone.
std::pair<std::string, std::string> _classify_ts(std::string_view name, bool exported);

// Last line of a brace block that starts on line `start`, by counting braces
// line by line (escaped "\{" and "\}" do not count) within 400 lines.
std::int64_t _find_block_end_ts(const std::vector<std::string_view>& lines, std::int64_t start);

// Last line of a Python block that starts on line `start`, by indentation.
std::int64_t _find_block_end_py(const std::vector<std::string_view>& lines, std::int64_t start);

std::vector<SymbolRecord> extract_symbols_ts(std::string_view content, const std::string& file_path);
std::vector<SymbolRecord> extract_symbols_py(std::string_view content, const std::string& file_path);
std::vector<SymbolRecord> extract_symbols_cs(std::string_view content, const std::string& file_path);
std::vector<SymbolRecord> extract_symbols_php(std::string_view content, const std::string& file_path);

}  // namespace codemap
