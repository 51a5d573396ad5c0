// Memory for tree-sitter while a scan parses files on several threads.
//
// A parse allocates and frees many small blocks (stack nodes, child arrays,
// subtrees) and its tree frees them all again a moment later; through the C
// library's heap that churn costs a large share of a scan. Inside a
// ParseArenaScope the thread's tree-sitter allocations are cut from large
// blocks instead, and a block whose allocations are all freed is reused for
// the next file.
//
// The allocator is process-wide (tree-sitter has one), so it must serve every
// caller soundly:
// - outside a scope, and for large requests, memory comes from malloc;
// - free and realloc tell arena memory from malloc memory by its address, so
//   memory allocated before the allocator was installed is still freed right;
// - a block is reused only once every allocation in it has been freed, so a
//   tree kept past its scope, or freed on another thread, stays valid.
#pragma once

#include <cstddef>

namespace syntaxmap {

// Makes tree-sitter allocate through the parse arena. Only the first call
// does anything; call it before parsing starts on more than one thread.
void install_parse_arena();

// While one is alive on a thread, tree-sitter memory that the thread
// allocates comes from its arena. Scopes nest.
class ParseArenaScope {
 public:
  ParseArenaScope();
  ~ParseArenaScope();
  ParseArenaScope(const ParseArenaScope&) = delete;
  ParseArenaScope& operator=(const ParseArenaScope&) = delete;
};

// The functions handed to tree-sitter, with malloc's contracts.
void* parse_arena_malloc(std::size_t size);
void* parse_arena_calloc(std::size_t count, std::size_t size);
void* parse_arena_realloc(void* ptr, std::size_t size);
void parse_arena_free(void* ptr);

// True when `ptr` lies in arena memory (rather than the C library's heap).
bool parse_arena_owns(const void* ptr);

}  // namespace syntaxmap
