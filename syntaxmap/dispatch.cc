#include "syntaxmap/dispatch.h"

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

}  // namespace

std::vector<SymbolRecord> _extract_symbols(std::string_view content, const std::string& file_id,
                                           const std::string& ext, const Grammars& g) {
  if (g.ast_available) {
    if (is_ts_family(ext)) return extract_symbols_ts_ast(content, file_id, ext, g);
    if (ext == ".py") return extract_symbols_py_ast(content, file_id, g);
  }
  if (g.go != nullptr && ext == ".go") return extract_symbols_go_ast(content, file_id, g);
  // Looked up here, at the first call that needs it, never at start-up.
  const CodemapExtractors& codemap = CodemapExtractors::beside_executable();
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
  if (g.ast_available && (is_ts_family(ext) || ext == ".py")) {
    language = ext == ".py" ? g.py : ts_grammar_for(g, ext);
  } else if (g.go != nullptr && ext == ".go") {
    language = g.go;
  }
  FileExtraction out;
  if (language == nullptr) {
    out.imports = _extract_imports(content, file_id, ext, root, g);
    if (symbols) out.symbols = _extract_symbols(content, file_id, ext, g);
    return out;
  }
  const ParsedSource parsed(language, content);
  if (ext == ".py") {
    out.imports = extract_imports_py_ast(parsed, file_id);
    if (symbols) out.symbols = extract_symbols_py_ast(parsed, file_id);
  } else if (ext == ".go") {
    out.imports = extract_imports_go_ast(parsed, file_id);
    if (symbols) out.symbols = extract_symbols_go_ast(parsed, file_id);
  } else {
    out.imports = extract_imports_ts_ast(parsed, file_id);
    if (symbols) out.symbols = extract_symbols_ts_ast(parsed, file_id);
  }
  return out;
}

std::vector<Json> _extract_imports(std::string_view content, const std::string& file_id,
                                   const std::string& ext, const std::string& /*root*/,
                                   const Grammars& g) {
  if (g.ast_available) {
    if (is_ts_family(ext)) return extract_imports_ts_ast(content, file_id, ext, g);
    if (ext == ".py") return extract_imports_py_ast(content, file_id, g);
  }
  if (g.go != nullptr && ext == ".go") return extract_imports_go_ast(content, file_id, g);
  return _parse_relations_regex(file_id, content);
}

}  // namespace syntaxmap
