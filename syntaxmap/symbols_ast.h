// Symbol records read from syntax trees: TypeScript/TSX/JavaScript/JSX,
// Python and Go. Each call parses the text anew; without its grammar an
// extractor returns no records.
#pragma once

#include "syntaxmap/grammars.h"
#include "syntaxmap/symbol_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// Functions, generators, const/let arrow functions, classes, interfaces, type
// aliases, enums and methods. `ext` picks the dialect: ".tsx" TSX, ".js" and
// ".jsx" JavaScript, anything else TypeScript.
std::vector<SymbolRecord> extract_symbols_ts_ast(std::string_view content,
                                                 const std::string& file_path,
                                                 const std::string& ext,
                                                 const Grammars& g = grammars());

// Functions and methods (routes when within 3 rows of a route decorator) and
// classes; names starting "_" or "test_" are left out.
std::vector<SymbolRecord> extract_symbols_py_ast(std::string_view content,
                                                 const std::string& file_path,
                                                 const Grammars& g = grammars());

// Functions, methods, and types whose name starts with an upper-case letter.
std::vector<SymbolRecord> extract_symbols_go_ast(std::string_view content,
                                                 const std::string& file_path,
                                                 const Grammars& g = grammars());

// The same extractors on a text already parsed with its language's grammar
// (in a scan, the one parse of the file that its imports share).
std::vector<SymbolRecord> extract_symbols_ts_ast(const ParsedSource& parsed,
                                                 const std::string& file_path);
std::vector<SymbolRecord> extract_symbols_py_ast(const ParsedSource& parsed,
                                                 const std::string& file_path);
std::vector<SymbolRecord> extract_symbols_go_ast(const ParsedSource& parsed,
                                                 const std::string& file_path);

// True when the node's direct parent is an export statement, export clause or
// default export.
bool _ts_is_exported(TSNode node);

}  // namespace syntaxmap
