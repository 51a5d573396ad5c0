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

// What an import visitor holds: the file's text, the edges found so far and
// the thread's index of the node types it looks for.
class ImportVisitor {
 public:
  std::vector<Json> take() { return std::move(edges_); }

 protected:
  ImportVisitor(const ParsedSource& parsed, const std::string& file_path, TypeIndex& types)
      : src_(parsed.src), file_path_(file_path), types_(types) {}

  std::string_view src_;
  const std::string& file_path_;
  std::vector<Json> edges_;
  TypeIndex& types_;
};

// Import statements ("imports") and require calls with string arguments
// ("requires").
class TsImportVisitor : public ImportVisitor {
 public:
  TsImportVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
};

// import and from-import statements ("imports").
class PyImportVisitor : public ImportVisitor {
 public:
  PyImportVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
};

// Interpreted-string import paths ("imports"); empty paths are dropped.
class GoImportVisitor : public ImportVisitor {
 public:
  GoImportVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
};

// What a symbol visitor holds: the sink that builds its records, the file's
// text and the thread's index of the node types it looks for.
class SymbolVisitor {
 public:
  std::vector<SymbolRecord> take() { return sink_.take(); }

 protected:
  SymbolVisitor(const ParsedSource& parsed, const std::string& file_path, TypeIndex& types)
      : sink_(parsed.src, file_path), src_(parsed.src), types_(types) {}

  SymbolSink sink_;
  std::string_view src_;
  TypeIndex& types_;
};

class TsSymbolVisitor : public SymbolVisitor {
 public:
  TsSymbolVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
};

class PySymbolVisitor : public SymbolVisitor {
 public:
  PySymbolVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);

 private:
  void add(const std::string& name, TSNode node, const std::string& type);

  // Rows at which a route decorator's "@" stands.
  std::set<std::int64_t> deco_rows_;
};

class GoSymbolVisitor : public SymbolVisitor {
 public:
  GoSymbolVisitor(const ParsedSource& parsed, const std::string& file_path);
  void visit(TSNode node);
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
