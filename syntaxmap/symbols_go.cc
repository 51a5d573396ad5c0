// Go symbols from syntax trees.
#include "common/text.h"
#include "syntaxmap/ast_visitors.h"
#include "syntaxmap/symbol_sink.h"
#include "syntaxmap/symbols_ast.h"

#include <cstring>

namespace syntaxmap {

namespace {

// Go's export rule: an upper-case letter of any alphabet first.
bool starts_upper(const std::string& name) {
  // Only the first code point is tested, so "Ωmega" counts as exported and "ωmega" does not.
  return !name.empty() && korvane::is_upper(korvane::cp_at(name, 0));
}

}  // namespace

std::vector<SymbolRecord> extract_symbols_go_ast(std::string_view content,
                                                 const std::string& file_path,
                                                 const Grammars& g) {
  // Only the Go grammar is checked; the others may be missing.
  if (g.go == nullptr) return {};
  return extract_symbols_go_ast(ParsedSource(g.go, content), file_path);
}

GoSymbolVisitor::GoSymbolVisitor(const ParsedSource& parsed, const std::string& file_path)
    : SymbolVisitor(parsed, file_path, []() -> TypeIndex& {
        // The order fixes the indexes visit tests: 0 and 1 are functions and methods, 2 a type
        // declaration. There is one table per thread, built once.
        static thread_local TypeIndex types{"function_declaration", "method_declaration",
                                            "type_declaration"};
        return types;
      }()) {}

void GoSymbolVisitor::visit(TSNode node) {
  const int type = types_.of(node);
  // Other node kinds get a negative index and are skipped. The walk still reaches nested
  // declarations, such as a type inside a function.
  if (type < 0) return;
  const std::int64_t start = ts_node_start_point(node).row;
  const std::int64_t end = ts_node_end_point(node).row;
  // The receiver is not part of the name, so Start on two receivers collides and the sink keeps
  // the first. Lower-case functions are recorded, just not exported.
  if (type <= 1) {
    auto name_node = child_by_field(node, "name");
    if (!name_node) return;
    const std::string name = _node_text(*name_node, src_);
    sink_.add(name, start, end, "use_case", "high", starts_upper(name));
    return;
  }
  // Every spec of a grouped declaration takes the rows of the whole group.
  const uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode spec = ts_node_child(node, i);
    if (!node_is(spec, "type_spec")) continue;
    auto name_node = child_by_field(spec, "name");
    if (!name_node) continue;
    const std::string name = _node_text(*name_node, src_);
    // Lower-case type names never reach the sink, so they do not block a later use of the name.
    if (!starts_upper(name)) continue;
    auto type_child = child_by_field(spec, "type");
    const bool interface = type_child && node_is(*type_child, "interface_type");
    sink_.add(name, start, end, interface ? "use_case" : "model", "high", true);
  }
}

std::vector<SymbolRecord> extract_symbols_go_ast(const ParsedSource& parsed,
                                                 const std::string& file_path) {
  // An incomplete parse gives no records at all.
  if (!parsed.tree.complete()) return {};
  GoSymbolVisitor v(parsed, file_path);
  visit_tree(parsed, v);
  return v.take();
}

}  // namespace syntaxmap
