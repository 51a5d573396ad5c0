// The five tree-sitter grammars, loaded once at start-up from the grammars/
// folder beside the program, and what every syntax-tree extractor shares:
// one fresh parse per call, node text as a byte range of the parsed text, and
// an iterative pre-order walk that deep nesting cannot overflow.
#pragma once

#include <tree_sitter/api.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// Availability of syntax trees. The TypeScript, TSX, JavaScript and Python
// grammars count only together (`ast_available`); Go stands alone.
struct Grammars {
  bool ast_available = false;
  // Meaningful only while ast_available is true.
  const TSLanguage* ts = nullptr;
  const TSLanguage* tsx = nullptr;
  const TSLanguage* js = nullptr;
  const TSLanguage* py = nullptr;
  // nullptr when the Go grammar could not be obtained.
  const TSLanguage* go = nullptr;
};

struct GrammarLoad {
  Grammars grammars;
  // Why the TypeScript/JavaScript/Python attempt failed; empty when it did not.
  std::optional<std::string> failure;
};

// Shared-library file names inside the grammars folder.
inline constexpr const char* kTypescriptLibrary = "libtree-sitter-typescript.so";
inline constexpr const char* kTsxLibrary = "libtree-sitter-tsx.so";
inline constexpr const char* kJavascriptLibrary = "libtree-sitter-javascript.so";
inline constexpr const char* kPythonLibrary = "libtree-sitter-python.so";
inline constexpr const char* kGoLibrary = "libtree-sitter-go.so";

// Loads the grammars from `dir`: first TypeScript (with TSX), JavaScript and
// Python, stopping at the first failure; then Go on its own. Libraries stay
// loaded for the life of the process. Prints nothing.
GrammarLoad load_grammars(const std::string& dir);

// Program start-up: sets LC_CTYPE (only) to a UTF-8 locale, since the
// grammars' external scanners classify characters with the C library; loads
// the grammars from grammars/ beside the executable into the program-wide
// state; and prints the one fallback warning line to standard output when the
// TypeScript/JavaScript/Python grammars are not all there. Run it once, before
// the command line is read.
void startup();

// The program-wide grammars; nothing is available before startup() ran.
const Grammars& grammars();

// The prefix of the start-up warning; the failure's text follows it.
inline constexpr std::string_view kFallbackWarning =
    "[warn] tree-sitter not available, falling back to regex: ";

// One parse of one text; the tree lives as long as this object.
//
// Some inputs drive the pinned runtime's error recovery into a loop that
// never consumes another byte while its memory grows. A parse that works for
// a long stretch without moving forward is therefore abandoned, and the text
// counts as having no syntax tree (complete() is false). The budget counts
// parser operations, not time, so the outcome is the same on every machine;
// it is far above what real sources, deeply nested ones included, need.
class ParsedText {
 public:
  ParsedText(const TSLanguage* language, std::string_view src);
  ~ParsedText();
  ParsedText(const ParsedText&) = delete;
  ParsedText& operator=(const ParsedText&) = delete;

  bool complete() const { return tree_ != nullptr; }
  // Only when complete().
  TSNode root() const;

 private:
  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
};

// One parse of a file's text, shared by the symbol and the import extractor
// of its language so that a scan parses each file once: the parsed bytes
// (source_bytes of the text) and their tree.
struct ParsedSource {
  ParsedSource(const TSLanguage* language, std::string_view content);
  std::string src;
  ParsedText tree;
};

// Progress checks (about a hundred parser operations each) allowed without
// the parse moving forward, for a text of `size` bytes.
std::uint64_t stall_budget(std::size_t size);

// The text of a node: src[start_byte, end_byte) decoded as UTF-8, bytes that
// do not decode dropped. Offsets are bytes, never characters.
std::string _node_text(TSNode node, std::string_view src);

// The child that fills `field`, or nullopt when there is none.
std::optional<TSNode> child_by_field(TSNode node, std::string_view field);

// Owns a tree cursor, so that a visitor that throws does not leak it.
class TreeCursor {
 public:
  explicit TreeCursor(TSNode root) : c_(ts_tree_cursor_new(root)) {}
  ~TreeCursor() { ts_tree_cursor_delete(&c_); }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;
  TSTreeCursor* get() { return &c_; }

 private:
  TSTreeCursor c_;
};

// Visits every node below and including root, each before its children,
// children in source order (named and anonymous alike), with a tree cursor
// instead of recursion.
template <typename Visit>
void walk_preorder(TSNode root, Visit&& visit) {
  TreeCursor cursor(root);
  TSTreeCursor* c = cursor.get();
  for (;;) {
    visit(ts_tree_cursor_current_node(c));
    if (ts_tree_cursor_goto_first_child(c)) continue;
    while (!ts_tree_cursor_goto_next_sibling(c)) {
      if (!ts_tree_cursor_goto_parent(c)) return;
    }
  }
}

// The grammar of a TypeScript-family extension: ".tsx" TSX, ".js" and ".jsx"
// JavaScript, anything else TypeScript (exact comparisons).
const TSLanguage* ts_grammar_for(const Grammars& g, const std::string& ext);

// Exact comparison of a node's type name.
bool node_is(TSNode node, const char* type);

// Which of a few type names a node has: the index in `names` of the first
// name equal to the node's type, or -1, as node_is would find it name by
// name. A language hands out one copy of each type name, so the answer is
// remembered by the address of the name and texts are compared only when an
// address is first met. Keep one per thread (the memory is not shared).
class TypeIndex {
 public:
  explicit TypeIndex(std::initializer_list<const char*> names) : names_(names) {}
  int of(TSNode node) { return of_name(ts_node_type(node)); }
  int of_name(const char* type);

 private:
  struct Slot {
    const char* name = nullptr;
    int index = -1;
  };
  static constexpr std::size_t kSlots = 1024;
  // Past this many remembered names, new ones are compared every time.
  static constexpr std::size_t kMaxRemembered = kSlots * 3 / 4;

  std::vector<const char*> names_;
  std::array<Slot, kSlots> slots_{};
  std::size_t remembered_ = 0;
};

// The parsed bytes: the text itself when it is valid UTF-8, otherwise the text
// with the bytes that do not decode dropped.
std::string source_bytes(std::string_view content);

}  // namespace syntaxmap
