// The two entry points through which the scan reaches the extractors. Each
// picks a syntax-tree extractor by extension and grammar availability, or the
// fallback: codemap's regex symbol extractors (bound at run time) and the own
// regex import patterns.
#pragma once

#include "syntaxmap/grammars.h"
#include "syntaxmap/symbol_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// Symbols of a file; `ext` is its lower-cased extension with the dot. The
// codemap fallback is bound only when a call needs it.
std::vector<SymbolRecord> _extract_symbols(std::string_view content, const std::string& file_id,
                                           const std::string& ext,
                                           const Grammars& g = grammars());

// Import edges of a file. `root` is accepted and not used.
std::vector<Json> _extract_imports(std::string_view content, const std::string& file_id,
                                   const std::string& ext, const std::string& root,
                                   const Grammars& g = grammars());

// A file's import edges and, when `symbols` is true, its symbols: the same
// lists as _extract_imports and _extract_symbols give, but a file that both
// take from a syntax tree is parsed once for the two.
struct FileExtraction {
  std::vector<Json> imports;
  std::vector<SymbolRecord> symbols;
};
FileExtraction _extract_file(std::string_view content, const std::string& file_id,
                             const std::string& ext, const std::string& root, bool symbols,
                             const Grammars& g = grammars());

}  // namespace syntaxmap
