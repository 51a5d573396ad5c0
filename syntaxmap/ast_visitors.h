// The syntax-tree extractors as node visitors. Each looks at one node at a
// time (never its descendants, which the walk brings to it later), so that a
// scan can feed a file's import and symbol extractor from one walk of its one
// tree; the extractor functions walk with a single visitor.
#pragma once

#include "syntaxmap/grammars.h"
#include "syntaxmap/symbol_record.h"
#include "syntaxmap/symbol_sink.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// Import statements ("imports") and require calls with string arguments
// ("requires").
class TsImportVisitor {
 public:
  TsImportVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
  std::vector<Json> take() { return std::move(edges_); }

 private:
  std::string_view src_;
  const std::string& file_path_;
  std::vector<Json> edges_;
  TypeIndex& types_;  // the thread's
};

// import and from-import statements ("imports").
class PyImportVisitor {
 public:
  PyImportVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
  std::vector<Json> take() { return std::move(edges_); }

 private:
  std::string_view src_;
  const std::string& file_path_;
  std::vector<Json> edges_;
  TypeIndex& types_;  // the thread's
};

// Interpreted-string import paths ("imports"); empty paths are dropped.
class GoImportVisitor {
 public:
  GoImportVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
  std::vector<Json> take() { return std::move(edges_); }

 private:
  std::string_view src_;
  const std::string& file_path_;
  std::vector<Json> edges_;
  TypeIndex& types_;  // the thread's
};

class TsSymbolVisitor {
 public:
  TsSymbolVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
  std::vector<SymbolRecord> take() { return sink_.take(); }

 private:
  SymbolSink sink_;
  std::string_view src_;
  TypeIndex& types_;  // the thread's
};

class PySymbolVisitor {
 public:
  PySymbolVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
  std::vector<SymbolRecord> take() { return sink_.take(); }

 private:
  void add(const std::string& name, TSNode node, const std::string& type);

  SymbolSink sink_;
  std::string_view src_;
  // Rows at which a route decorator's "@" stands.
  std::set<std::int64_t> deco_rows_;
  TypeIndex& types_;  // the thread's
};

class GoSymbolVisitor {
 public:
  GoSymbolVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
  std::vector<SymbolRecord> take() { return sink_.take(); }

 private:
  SymbolSink sink_;
  std::string_view src_;
  TypeIndex& types_;  // the thread's
};

// One walk of a parsed file for one visitor, or for an import and a symbol
// visitor together (each node goes to the import visitor first).
template <typename Visitor>
void visit_tree(const ParsedSource& parsed, Visitor& v) {
  walk_preorder(parsed.tree.root(), [&](TSNode node) { v.visit(node); });
}

template <typename Imports, typename Symbols>
void visit_tree(const ParsedSource& parsed, Imports& imports, Symbols& symbols) {
  walk_preorder(parsed.tree.root(), [&](TSNode node) {
    imports.visit(node);
    symbols.visit(node);
  });
}

}  // namespace syntaxmap
