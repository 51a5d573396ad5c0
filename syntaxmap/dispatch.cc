/*
 * Routes one file's content to an extractor chosen by extension and by which grammars the Grammars
 * value holds. Syntax-tree extractors take TS-family and Python files when ast_available is set,
 * and Go files when the Go grammar is loaded. Any other file falls back to codemap's symbol
 * extractors and the regex import patterns. _extract_file follows the same choice but parses a
 * tree-backed file once and feeds both visitors in a single walk. Files without a tree go through
 * the two separate functions.
 */
#include "syntaxmap/dispatch.h"

#include "syntaxmap/ast_visitors.h"
#include "syntaxmap/codemap_binding.h"
#include "syntaxmap/imports_ast.h"
#include "syntaxmap/relations_regex.h"
#include "syntaxmap/symbols_ast.h"

namespace syntaxmap {

namespace {

// Exact, case-sensitive: ".TS" is not TypeScript.
bool is_ts_family(const std::string& ext) {
  return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx";
}

// Imports, and symbols when asked for, from one walk of the file's tree.
template <typename Imports, typename Symbols>
FileExtraction extract_parsed(const ParsedSource& parsed, const std::string& file_id,
                              bool symbols) {
  FileExtraction out;
  // A tree that did not parse completely yields no imports and no symbols; it does not fall back
  // to the regex path.
  if (!parsed.tree.complete()) return out;
  Imports imports(parsed, file_id);
  // With symbols requested, both visitors share one traversal, so the tree is walked once rather
  // than twice.
  if (symbols) {
    Symbols found(parsed, file_id);
    visit_tree(parsed, imports, found);
    out.symbols = found.take();
  } else {
    visit_tree(parsed, imports);
  }
  out.imports = imports.take();
  return out;
}

}  // namespace

std::vector<SymbolRecord> _extract_symbols(std::string_view content, const std::string& file_id,
                                           const std::string& ext, const Grammars& g) {
  // The TS-family and Python syntax-tree paths depend only on ast_available, while Go depends only
  // on its own grammar. Because of this, each can be on while the other is off.
  if (g.ast_available) {
    if (is_ts_family(ext)) return extract_symbols_ts_ast(content, file_id, ext, g);
    if (ext == ".py") return extract_symbols_py_ast(content, file_id, g);
  }
  if (g.go != nullptr && ext == ".go") return extract_symbols_go_ast(content, file_id, g);
  // Looked up here, at the first call that needs it, never at start-up.
  const CodemapExtractors& codemap = CodemapExtractors::beside_executable();
  // Without a usable library, every file that reaches this point has no symbols. The regex
  // fallback here covers imports only.
  if (!codemap.available()) return {};
  if (is_ts_family(ext)) return codemap.extract_symbols_ts(content, file_id);
  if (ext == ".py") return codemap.extract_symbols_py(content, file_id);
  return {};
}

FileExtraction _extract_file(std::string_view content, const std::string& file_id,
                             const std::string& ext, const std::string& root, bool symbols,
                             const Grammars& g) {
  // The grammar whose tree both dispatchers would use for this file, in
  // their order of tests.
  const TSLanguage* language = nullptr;
  // Mirrors the order of tests in _extract_symbols and _extract_imports, so a file gets a tree
  // here exactly when both of them would parse one.
  if (g.ast_available && (is_ts_family(ext) || ext == ".py")) {
    language = ext == ".py" ? g.py : ts_grammar_for(g, ext);
  } else if (g.go != nullptr && ext == ".go") {
    language = g.go;
  }
  FileExtraction out;
  // No grammar applies, so the two dispatchers run separately; neither of them parses a tree on
  // this path.
  if (language == nullptr) {
    out.imports = _extract_imports(content, file_id, ext, root, g);
    if (symbols) out.symbols = _extract_symbols(content, file_id, ext, g);
    return out;
  }
  // A single parse feeds whichever visitor pair the extension selects below; everything else on
  // this branch is TS-family.
  const ParsedSource parsed(language, content);
  if (ext == ".py") {
    return extract_parsed<PyImportVisitor, PySymbolVisitor>(parsed, file_id, symbols);
  }
  if (ext == ".go") {
    return extract_parsed<GoImportVisitor, GoSymbolVisitor>(parsed, file_id, symbols);
  }
  return extract_parsed<TsImportVisitor, TsSymbolVisitor>(parsed, file_id, symbols);
}

std::vector<Json> _extract_imports(std::string_view content, const std::string& file_id,
                                   const std::string& ext, const std::string& /*root*/,
                                   const Grammars& g) {
  if (g.ast_available) {
    if (is_ts_family(ext)) return extract_imports_ts_ast(content, file_id, ext, g);
    if (ext == ".py") return extract_imports_py_ast(content, file_id, g);
  }
  if (g.go != nullptr && ext == ".go") return extract_imports_go_ast(content, file_id, g);
  // The regex import patterns serve every remaining extension, including ".md" and an upper-case
  // ".TS".
  return _parse_relations_regex(file_id, content);
}

}  // namespace syntaxmap
