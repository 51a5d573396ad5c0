// TypeScript, TSX, JavaScript and JSX symbols from syntax trees.
#include "common/symbol_names.h"
#include "syntaxmap/ast_visitors.h"
#include "syntaxmap/symbol_sink.h"
#include "syntaxmap/symbols_ast.h"

namespace syntaxmap {

namespace {

// Rows are zero-based tree-sitter rows: a declaration on the first line of the text gets row 0, as
// the test table expects.
std::int64_t start_row(TSNode n) { return ts_node_start_point(n).row; }
std::int64_t end_row(TSNode n) { return ts_node_end_point(n).row; }

// A missing field and a field with empty text both give an empty string, so each caller's single
// empty check covers both cases.
std::string field_text(TSNode node, std::string_view field, std::string_view src) {
  auto child = child_by_field(node, field);
  return child ? _node_text(*child, src) : std::string();
}

// Adds a declaration named by its "name" field, classified from the name.
void add_named_function(SymbolSink& sink, TSNode node, std::string_view src) {
  const std::string name = field_text(node, "name", src);
  if (name.empty()) return;
  const bool exported = _ts_is_exported(node);
  // The name and the export flag alone pick type and confidence; in the tests GET gives
  // api_route/high, useAuth hook/high and user utility/medium.
  auto [type, confidence] = korvane::classify_ts_name(name, exported);
  sink.add(name, start_row(node), end_row(node), type, confidence, exported);
}

// Classes, interfaces, type aliases and enums are always model with high confidence, whatever the
// name.
void add_model(SymbolSink& sink, TSNode node, std::string_view src) {
  const std::string name = field_text(node, "name", src);
  if (name.empty()) return;
  sink.add(name, start_row(node), end_row(node), "model", "high", _ts_is_exported(node));
}

// const/let declarators bound to an arrow function or function expression;
// every one takes the rows of the whole statement.
void add_lexical(SymbolSink& sink, TSNode node, std::string_view src) {
  // The export flag belongs to the whole statement, so it is read at most once, and only after a
  // declarator bound to a function is found.
  bool exported = false;
  bool exported_known = false;
  const uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode decl = ts_node_child(node, i);
    if (!node_is(decl, "variable_declarator")) continue;
    auto name_node = child_by_field(decl, "name");
    auto value = child_by_field(decl, "value");
    if (!name_node || !value) continue;
    // Declarators with any other value, such as c = 3, add nothing; the rest all share the
    // statement's rows, so in a three-line const statement a and b both get rows 0 to 2.
    if (!node_is(*value, "arrow_function") && !node_is(*value, "function")) continue;
    const std::string name = _node_text(*name_node, src);
    if (name.empty()) continue;
    if (!exported_known) {
      exported = _ts_is_exported(node);
      exported_known = true;
    }
    auto [type, confidence] = korvane::classify_ts_name(name, exported);
    sink.add(name, start_row(node), end_row(node), type, confidence, exported);
  }
}

void add_method(SymbolSink& sink, TSNode node, std::string_view src) {
  const std::string name = field_text(node, "name", src);
  // Names starting with # are skipped; every other method is use_case with medium confidence and
  // never exported, so a method named GET is not an api_route.
  if (name.empty() || name.starts_with("#")) return;
  sink.add(name, start_row(node), end_row(node), "use_case", "medium", false);
}

}  // namespace

// Only the direct parent counts: a function inside an exported namespace has another parent and is
// reported as not exported.
bool _ts_is_exported(TSNode node) {
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent)) return false;
  return node_is(parent, "export_statement") || node_is(parent, "export_clause") ||
         node_is(parent, "export_default_declaration");
}

std::vector<SymbolRecord> extract_symbols_ts_ast(std::string_view content,
                                                 const std::string& file_path,
                                                 const std::string& ext, const Grammars& g) {
  // Without syntax-tree support no symbols come back at all; the extension picks the grammar, and
  // in the tests .js and .jsx parse as JavaScript, where an interface yields nothing.
  if (!g.ast_available) return {};
  return extract_symbols_ts_ast(ParsedSource(ts_grammar_for(g, ext), content), file_path);
}

TsSymbolVisitor::TsSymbolVisitor(const ParsedSource& parsed, const std::string& file_path)
    : SymbolVisitor(parsed, file_path, []() -> TypeIndex& {
        // One index per thread, built on first use. visit switches on a node type's position in
        // this list, 0 for function_declaration up to 7 for method_definition, so reordering it
        // changes which handler runs.
        static thread_local TypeIndex types{
            "function_declaration", "generator_function_declaration", "lexical_declaration",
            "class_declaration",    "interface_declaration",          "type_alias_declaration",
            "enum_declaration",     "method_definition"};
        return types;
      }()) {}

void TsSymbolVisitor::visit(TSNode node) {
  switch (types_.of(node)) {
    case 0:
    case 1:
      add_named_function(sink_, node, src_);
      break;
    case 2:
      add_lexical(sink_, node, src_);
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      add_model(sink_, node, src_);
      break;
    case 7:
      add_method(sink_, node, src_);
      break;
    default:
      break;
  }
}

std::vector<SymbolRecord> extract_symbols_ts_ast(const ParsedSource& parsed,
                                                 const std::string& file_path) {
  if (!parsed.tree.complete()) return {};
  TsSymbolVisitor v(parsed, file_path);
  // visit_tree reaches an enclosing declaration before the ones inside it, so outer is recorded
  // before inner.
  visit_tree(parsed, v);
  return v.take();
}

}  // namespace syntaxmap
