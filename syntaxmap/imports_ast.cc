#include "syntaxmap/imports_ast.h"

#include "common/text.h"

#include <cstring>

namespace syntaxmap {

namespace {

std::string unquoted(std::string_view text, std::string_view quotes) {
  return std::string(korvane::strip_chars(text, quotes));
}

}  // namespace

std::vector<Json> extract_imports_ts_ast(std::string_view content, const std::string& file_path,
                                         const std::string& ext, const Grammars& g) {
  if (!g.ast_available) return {};
  return extract_imports_ts_ast(ParsedSource(ts_grammar_for(g, ext), content), file_path);
}

std::vector<Json> extract_imports_ts_ast(const ParsedSource& parsed, const std::string& file_path) {
  if (!parsed.tree.complete()) return {};
  const std::string& src = parsed.src;
  std::vector<Json> edges;
  walk_preorder(parsed.tree.root(), [&](TSNode node) {
    if (node_is(node, "import_statement")) {
      if (auto source = child_by_field(node, "source")) {
        edges.push_back(edge_record(file_path, unquoted(_node_text(*source, src), "'\""), "imports"));
      }
      return;
    }
    if (!node_is(node, "call_expression")) return;
    auto function = child_by_field(node, "function");
    auto arguments = child_by_field(node, "arguments");
    if (!function || !arguments || _node_text(*function, src) != "require") return;
    // Every direct string argument counts; nested strings and other argument
    // kinds do not.
    const uint32_t count = ts_node_child_count(*arguments);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode arg = ts_node_child(*arguments, i);
      if (!node_is(arg, "string")) continue;
      edges.push_back(edge_record(file_path, unquoted(_node_text(arg, src), "'\""), "requires"));
    }
  });
  return edges;
}

std::vector<Json> extract_imports_py_ast(std::string_view content, const std::string& file_path,
                                         const Grammars& g) {
  if (!g.ast_available) return {};
  return extract_imports_py_ast(ParsedSource(g.py, content), file_path);
}

std::vector<Json> extract_imports_py_ast(const ParsedSource& parsed, const std::string& file_path) {
  if (!parsed.tree.complete()) return {};
  const std::string& src = parsed.src;
  std::vector<Json> edges;
  walk_preorder(parsed.tree.root(), [&](TSNode node) {
    if (node_is(node, "import_statement")) {
      const uint32_t count = ts_node_child_count(node);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(node, i);
        if (!node_is(child, "dotted_name") && !node_is(child, "aliased_import")) continue;
        std::string text = _node_text(child, src);
        const std::size_t as = text.find(" as ");
        if (as != std::string::npos) text.resize(as);
        edges.push_back(edge_record(file_path, std::string(korvane::strip(text)), "imports"));
      }
      return;
    }
    if (node_is(node, "import_from_statement")) {
      if (auto module = child_by_field(node, "module_name")) {
        edges.push_back(edge_record(file_path, _node_text(*module, src), "imports"));
      }
    }
  });
  return edges;
}

std::vector<Json> extract_imports_go_ast(std::string_view content, const std::string& file_path,
                                         const Grammars& g) {
  if (g.go == nullptr) return {};
  return extract_imports_go_ast(ParsedSource(g.go, content), file_path);
}

std::vector<Json> extract_imports_go_ast(const ParsedSource& parsed, const std::string& file_path) {
  if (!parsed.tree.complete()) return {};
  const std::string& src = parsed.src;
  std::vector<Json> edges;
  walk_preorder(parsed.tree.root(), [&](TSNode node) {
    if (!node_is(node, "import_spec")) return;
    const uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(node, i);
      if (!node_is(child, "interpreted_string_literal")) continue;
      std::string path = unquoted(_node_text(child, src), "\"");
      if (!path.empty()) edges.push_back(edge_record(file_path, path, "imports"));
    }
  });
  return edges;
}

}  // namespace syntaxmap
