// The parse arena must behave as malloc does for every caller of
// tree-sitter, whatever thread frees the memory and however long it lives.
#include "syntaxmap/parse_arena.h"

#include "syntaxmap/ast_visitors.h"
#include "syntaxmap/symbols_ast.h"
#include "syntaxmap/test_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace syntaxmap {
namespace {

using testing::built_grammars;

// True when each of the n bytes at p equals byte, which includes n of zero. The tests use it to
// check that realloc keeps contents and that calloc zeroes them.
bool filled_with(const void* p, std::size_t n, unsigned char byte) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != byte) return false;
  }
  return true;
}

// The arena serves a request only while a scope is open on the thread and only when the request is
// small, so the 1 MiB request goes to the C library even inside the scope. Ownership is decided by
// address, so small stays arena memory after its scope ends.
TEST(ParseArena, OnlySmallRequestsInsideAScopeComeFromTheArena) {
  install_parse_arena();
  void* outside = parse_arena_malloc(64);
  EXPECT_FALSE(parse_arena_owns(outside));
  void* small = nullptr;
  void* large = nullptr;
  {
    const ParseArenaScope scope;
    small = parse_arena_malloc(64);
    large = parse_arena_malloc(1u << 20);
    {
      const ParseArenaScope nested;
      void* inner = parse_arena_malloc(8);
      EXPECT_TRUE(parse_arena_owns(inner));
      parse_arena_free(inner);
    }
    // Still inside the outer scope.
    void* after_nested = parse_arena_malloc(8);
    EXPECT_TRUE(parse_arena_owns(after_nested));
    parse_arena_free(after_nested);
  }
  EXPECT_TRUE(parse_arena_owns(small));
  EXPECT_FALSE(parse_arena_owns(large));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 16, 0u);
  // One free serves both kinds, telling outside, large and small apart by address after the scope
  // has ended, and it must ignore a null pointer.
  for (void* p : {outside, small, large}) parse_arena_free(p);
  parse_arena_free(nullptr);
}

// Memory from std::malloc must stay in the C library even when it is resized inside an open scope,
// and its first 32 bytes must survive the growth to 4096.
TEST(ParseArena, MemoryFromTheCLibraryIsFreedAndResizedThere) {
  install_parse_arena();
  const ParseArenaScope scope;
  auto* p = static_cast<char*>(std::malloc(32));
  std::memset(p, 7, 32);
  p = static_cast<char*>(parse_arena_realloc(p, 4096));
  EXPECT_FALSE(parse_arena_owns(p));
  EXPECT_TRUE(filled_with(p, 32, 7));
  parse_arena_free(p);
}

TEST(ParseArena, ReusedMemoryIsZeroedByCallocAndKeptByRealloc) {
  install_parse_arena();
  // The second round opens a new scope after the first has freed all it took. Its calloc can
  // therefore get reused memory that the first round filled with 0xff, and it must still return
  // zeros.
  for (int round = 0; round < 2; ++round) {
    const ParseArenaScope scope;
    void* z = parse_arena_calloc(100, 8);
    EXPECT_TRUE(filled_with(z, 800, 0));
    std::memset(z, 0xff, 800);
    // Grown in place while newest, then moved once something follows it.
    auto* grown = static_cast<char*>(parse_arena_realloc(z, 3000));
    EXPECT_TRUE(filled_with(grown, 800, 0xff));
    void* after = parse_arena_malloc(16);
    // With after allocated behind it, grown is no longer the newest allocation, so this realloc
    // must move it and copy the 800 marked bytes.
    auto* moved = static_cast<char*>(parse_arena_realloc(grown, 9000));
    EXPECT_NE(moved, grown);
    EXPECT_TRUE(filled_with(moved, 800, 0xff));
    // Past the arena's largest size the block moves to the C library.
    auto* big = static_cast<char*>(parse_arena_realloc(moved, 200000));
    EXPECT_FALSE(parse_arena_owns(big));
    EXPECT_TRUE(filled_with(big, 800, 0xff));
    parse_arena_free(after);
    parse_arena_free(big);
  }
}

TEST(ParseArena, MemoryThatOutlivesItsScopeIsNeverHandedOutAgain) {
  install_parse_arena();
  std::vector<char*> kept;
  for (int file = 0; file < 50; ++file) {
    const ParseArenaScope scope;
    // Enough per file that blocks fill up and are retired.
    for (int i = 0; i < 100; ++i) {
      auto* p = static_cast<char*>(parse_arena_malloc(1000));
      // Each kept block holds its file number, from 0 to 49. If a block were handed out again
      // while still kept, a later file's memset would change it and the check below would fail.
      std::memset(p, file, 1000);
      if (i == 0) {
        kept.push_back(p);
      } else {
        parse_arena_free(p);
      }
    }
  }
  for (std::size_t file = 0; file < kept.size(); ++file) {
    ASSERT_TRUE(filled_with(kept[file], 1000, static_cast<unsigned char>(file))) << file;
  }
  // Freed on another thread, after every scope ended.
  std::thread([&] {
    for (char* p : kept) parse_arena_free(p);
  }).join();
  // Once every kept block is freed, a fresh scope still gets arena memory.
  const ParseArenaScope scope;
  void* again = parse_arena_malloc(1000);
  EXPECT_TRUE(parse_arena_owns(again));
  parse_arena_free(again);
}

TEST(ParseArena, TreesParsedInScopesOnSeveralThreadsOutliveTheirScopes) {
  const Grammars& g = built_grammars();
  const std::string text =
      "import { a } from './a';\n"
      "export function loadUser() { return require('x'); }\n"
      "class Store {}\n";
  const std::vector<SymbolRecord> expected = extract_symbols_ts_ast(text, "f.ts", ".ts", g);
  ASSERT_EQ(expected.size(), 2u);

  // Eight threads parse the same text twenty times each, with every parse in its own scope. Round
  // 7's tree is kept while rounds 8 to 19 allocate again in the same thread's arena, so any reuse
  // of its memory would show up in the walk below.
  std::vector<std::unique_ptr<ParsedSource>> trees(8);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const ParseArenaScope scope;
        auto parsed = std::make_unique<ParsedSource>(g.ts, text);
        if (round == 7) trees[t] = std::move(parsed);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  // Walked and deleted on this thread, with no scope open.
  for (auto& parsed : trees) {
    ASSERT_TRUE(parsed->tree.complete());
    EXPECT_EQ(extract_symbols_ts_ast(*parsed, "f.ts"), expected);
    parsed.reset();
  }
}

}  // namespace
}  // namespace syntaxmap
