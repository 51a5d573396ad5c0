// Import edges read from syntax trees. `to` is the specifier, module name or
// import path as the source spells it, quotes removed, never resolved to a
// file; nothing is de-duplicated here.
#pragma once

#include "syntaxmap/grammars.h"
#include "syntaxmap/symbol_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// import statements ("imports") and require calls with string arguments
// ("requires"); `ext` picks the dialect as for symbols.
std::vector<Json> extract_imports_ts_ast(std::string_view content, const std::string& file_path,
                                         const std::string& ext,
                                         const Grammars& g = grammars());

// import and from-import statements ("imports").
std::vector<Json> extract_imports_py_ast(std::string_view content, const std::string& file_path,
                                         const Grammars& g = grammars());

// Interpreted-string import paths ("imports"); empty paths are dropped.
std::vector<Json> extract_imports_go_ast(std::string_view content, const std::string& file_path,
                                         const Grammars& g = grammars());

// The same extractors on a text already parsed with its language's grammar
// (in a scan, the one parse of the file that its symbols share).
std::vector<Json> extract_imports_ts_ast(const ParsedSource& parsed, const std::string& file_path);
std::vector<Json> extract_imports_py_ast(const ParsedSource& parsed, const std::string& file_path);
std::vector<Json> extract_imports_go_ast(const ParsedSource& parsed, const std::string& file_path);

}  // namespace syntaxmap
