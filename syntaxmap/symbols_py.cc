// Python symbols from syntax trees.
#include "common/regex.h"
#include "common/rows.h"
#include "syntaxmap/ast_visitors.h"
#include "syntaxmap/symbol_sink.h"
#include "syntaxmap/symbols_ast.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace syntaxmap {

namespace {

// Rows at which a web-route decorator's "@" stands. The pattern runs over the
// whole text, so decorator-like text in strings and comments counts too.
std::set<std::int64_t> route_decorator_rows(std::string_view text) {
  static const korvane::Regex route_pat(
      R"re(@(?:app|router|blueprint)\.(?:get|post|put|delete|patch)\s*\()re", korvane::kIgnoreCase);
  std::set<std::int64_t> rows;
  korvane::RowCounter counter(text);
  route_pat.for_each(text, [&](const korvane::Match& m) {
    rows.insert(static_cast<std::int64_t>(counter.row_at(m.start())));
    return true;
  });
  return rows;
}

bool near_route(const std::set<std::int64_t>& rows, std::int64_t row) {
  auto it = rows.lower_bound(row - 3);
  return it != rows.end() && *it <= row + 3;
}

// Private and test names never become symbols, and do not block a later
// definition of the same name.
bool refused(const std::string& name) {
  return name.starts_with("_") || name.starts_with("test_");
}

}  // namespace

std::vector<SymbolRecord> extract_symbols_py_ast(std::string_view content,
                                                 const std::string& file_path,
                                                 const Grammars& g) {
  if (!g.ast_available) return {};
  return extract_symbols_py_ast(ParsedSource(g.py, content), file_path);
}

PySymbolVisitor::PySymbolVisitor(const ParsedSource& parsed, const std::string& file_path)
    : SymbolVisitor(parsed, file_path,
                    []() -> TypeIndex& {
                      static thread_local TypeIndex types{"decorated_definition",
                                                          "function_definition", "class_definition"};
                      return types;
                    }()),
      deco_rows_(route_decorator_rows(src_)) {}

void PySymbolVisitor::add(const std::string& name, TSNode node, const std::string& type) {
  if (name.empty() || sink_.seen(name) || refused(name)) return;
  sink_.add(name, ts_node_start_point(node).row, ts_node_end_point(node).row, type, "high", true);
}

void PySymbolVisitor::visit(TSNode node) {
  const int type = types_.of(node);
  const bool decorated = type == 0;
  if (decorated || type == 1) {
    // A decorated function is recorded at its decorated definition, so its
    // rows start at the first decorator; a decorated class is recorded
    // later, at the class itself.
    TSNode target = node;
    if (decorated) {
      const uint32_t count = ts_node_child_count(node);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(node, i);
        if (node_is(child, "function_definition") || node_is(child, "class_definition")) {
          target = child;
          break;
        }
      }
    }
    if (!node_is(target, "function_definition")) return;
    auto name_node = child_by_field(target, "name");
    if (!name_node) return;
    const bool is_route =
        near_route(deco_rows_, static_cast<std::int64_t>(ts_node_start_point(node).row));
    add(_node_text(*name_node, src_), node, is_route ? "api_route" : "use_case");
  } else if (type == 2) {
    auto name_node = child_by_field(node, "name");
    if (name_node) add(_node_text(*name_node, src_), node, "model");
  }
}

std::vector<SymbolRecord> extract_symbols_py_ast(const ParsedSource& parsed,
                                                 const std::string& file_path) {
  if (!parsed.tree.complete()) return {};
  PySymbolVisitor v(parsed, file_path);
  visit_tree(parsed, v);
  return v.take();
}

}  // namespace syntaxmap
