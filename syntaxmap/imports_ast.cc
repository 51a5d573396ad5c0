/*
 * Turns a parsed TypeScript/JavaScript, Python or Go text into import edge records from file_path
 * to the specifier as spelled, with one visitor class per language. Each public extractor either
 * parses content with a grammar taken from Grammars or takes a ParsedSource already parsed, and
 * hands it to imports_of. imports_of walks the whole tree with visit_tree and collects the
 * visitor's edges in tree order. Each visitor's constructor passes a per-thread TypeIndex of the
 * node types it cares about, and visit branches on the number types_.of gives a node.
 */
#include "syntaxmap/imports_ast.h"

#include "common/text.h"
#include "syntaxmap/ast_visitors.h"

namespace syntaxmap {

namespace {

std::string unquoted(std::string_view text, std::string_view quotes) {
  return std::string(korvane::strip_chars(text, quotes));
}

// The edges of one visitor over the whole tree; none when the text has no
// syntax tree.
template <typename Visitor>
std::vector<Json> imports_of(const ParsedSource& parsed, const std::string& file_path) {
  // A tree that is not complete yields no edges at all, not a partial list.
  if (!parsed.tree.complete()) return {};
  Visitor v(parsed, file_path);
  visit_tree(parsed, v);
  return v.take();
}

}  // namespace

TsImportVisitor::TsImportVisitor(const ParsedSource& parsed, const std::string& file_path)
    : ImportVisitor(parsed, file_path, []() -> TypeIndex& {
        // Built once per thread on first use and shared by every TsImportVisitor on that thread;
        // the order of the names gives the numbers visit compares, 0 for import_statement and 1
        // for call_expression.
        static thread_local TypeIndex types{"import_statement", "call_expression"};
        return types;
      }()) {}

void TsImportVisitor::visit(TSNode node) {
  const int type = types_.of(node);
  if (type == 0) {
    // The source field holds the quoted specifier, so './a' becomes ./a once unquoted strips the
    // quotes.
    if (auto source = child_by_field(node, "source")) {
      edges_.push_back(
          edge_record(file_path_, unquoted(_node_text(*source, src_), "'\""), "imports"));
    }
    return;
  }
  if (type != 1) return;
  auto function = child_by_field(node, "function");
  auto arguments = child_by_field(node, "arguments");
  // The callee text must be exactly require, so module.require('m') and import('./e') give
  // nothing.
  if (!function || !arguments || _node_text(*function, src_) != "require") return;
  // Every direct string argument counts; nested strings and other argument
  // kinds do not.
  const uint32_t count = ts_node_child_count(*arguments);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode arg = ts_node_child(*arguments, i);
    // Template strings, concatenations and identifiers are not string nodes; a require nested as
    // an argument is skipped here but is reached as a call of its own by the tree walk.
    if (!node_is(arg, "string")) continue;
    edges_.push_back(edge_record(file_path_, unquoted(_node_text(arg, src_), "'\""), "requires"));
  }
}

PyImportVisitor::PyImportVisitor(const ParsedSource& parsed, const std::string& file_path)
    : ImportVisitor(parsed, file_path, []() -> TypeIndex& {
        static thread_local TypeIndex types{"import_statement", "import_from_statement"};
        return types;
      }()) {}

void PyImportVisitor::visit(TSNode node) {
  const int type = types_.of(node);
  if (type == 0) {
    const uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(node, i);
      if (!node_is(child, "dotted_name") && !node_is(child, "aliased_import")) continue;
      std::string text = _node_text(child, src_);
      // An aliased import keeps only its module: os.path as p becomes os.path.
      const std::size_t as = text.find(" as ");
      if (as != std::string::npos) text.resize(as);
      edges_.push_back(edge_record(file_path_, std::string(korvane::strip(text)), "imports"));
    }
    return;
  }
  if (type == 1) {
    // The module name keeps its leading dots, so from ..pkg.mod import a gives ..pkg.mod and from
    // . import x gives a lone dot; the imported names add nothing.
    if (auto module = child_by_field(node, "module_name")) {
      edges_.push_back(edge_record(file_path_, _node_text(*module, src_), "imports"));
    }
  }
}

GoImportVisitor::GoImportVisitor(const ParsedSource& parsed, const std::string& file_path)
    : ImportVisitor(parsed, file_path, []() -> TypeIndex& {
        static thread_local TypeIndex types{"import_spec"};
        return types;
      }()) {}

void GoImportVisitor::visit(TSNode node) {
  if (types_.of(node) != 0) return;
  const uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    // Backquoted raw paths are not interpreted_string_literal and give nothing; aliases such as _
    // or . are other children and are passed over.
    if (!node_is(child, "interpreted_string_literal")) continue;
    std::string path = unquoted(_node_text(child, src_), "\"");
    // Unlike a TypeScript require(''), an empty Go path adds no edge.
    if (!path.empty()) edges_.push_back(edge_record(file_path_, path, "imports"));
  }
}

std::vector<Json> extract_imports_ts_ast(std::string_view content, const std::string& file_path,
                                         const std::string& ext, const Grammars& g) {
  // TypeScript and Python need ast_available, while Go checks only its own grammar, so Go
  // extraction can still run when the other two are gated off.
  if (!g.ast_available) return {};
  return extract_imports_ts_ast(ParsedSource(ts_grammar_for(g, ext), content), file_path);
}

std::vector<Json> extract_imports_ts_ast(const ParsedSource& parsed, const std::string& file_path) {
  return imports_of<TsImportVisitor>(parsed, file_path);
}

std::vector<Json> extract_imports_py_ast(std::string_view content, const std::string& file_path,
                                         const Grammars& g) {
  if (!g.ast_available) return {};
  return extract_imports_py_ast(ParsedSource(g.py, content), file_path);
}

std::vector<Json> extract_imports_py_ast(const ParsedSource& parsed, const std::string& file_path) {
  return imports_of<PyImportVisitor>(parsed, file_path);
}

std::vector<Json> extract_imports_go_ast(std::string_view content, const std::string& file_path,
                                         const Grammars& g) {
  if (g.go == nullptr) return {};
  return extract_imports_go_ast(ParsedSource(g.go, content), file_path);
}

std::vector<Json> extract_imports_go_ast(const ParsedSource& parsed, const std::string& file_path) {
  return imports_of<GoImportVisitor>(parsed, file_path);
}

}  // namespace syntaxmap
