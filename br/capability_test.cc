/*
 * Tests the capability index loader and the boost calculation, each with a table of named cases.
 * Loader cases write their text to a fresh temporary file and compare the whole entry list,
 * covering section boundaries, keyword replacement and splitting, the item filter, a leading
 * byte-order mark, CR line ends and invalid bytes. A separate test covers a missing path and a
 * dangling link, which both give an empty list, and a directory, which throws. Boost cases check
 * the 2 x overlap + 4 formula, that the largest boost wins over the sum, that duplicate keywords
 * collapse, and that order of first appearance is kept.
 */
#include "br/capability.h"

#include "br/test_support.h"
#include "common/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace br {
namespace {

using Entries = std::vector<CapabilityEntry>;

// Each call gets its own TempDir, so cases cannot see each other's files.
Entries load_text(std::string_view text) {
  testing::TempDir dir;
  testing::write_text(dir / "index.md", text);
  return load_capability_index(dir / "index.md");
}

TEST(LoadCapabilityIndex, Table) {
  struct Case {
    std::string name;
    std::string text;
    Entries entries;
  } cases[] = {
      {"empty file", "", {}},
      {"headings only", "## A\n## B\n", {}},
      {"keywords only", "## Auth\nkeywords: login\n", {{"Auth", {"login"}, {}}}},
      {"items only", "## Auth\n- src/auth/login.ts\n", {{"Auth", {}, {"src/auth/login.ts"}}}},
      {"before the first heading is dropped",
       "keywords: x\n- src/a/b.ts\n## Auth\n- src/c/d.ts\n",
       {{"Auth", {}, {"src/c/d.ts"}}}},
      {"second keywords line replaces", "## A\nkeywords: one, two\nKEYWORDS: three\n",
       {{"A", {"three"}, {}}}},
      {"empty keywords line replaces too", "## A\nkeywords: one\nkeywords:\n- src/a/b.ts\n",
       {{"A", {}, {"src/a/b.ts"}}}},
      {"keywords split, trimmed, lower-cased", "## A\nkeywords: Auth,  Login ,, OAuth2\n",
       {{"A", {"auth", "login", "oauth2"}, {}}}},
      {"blank before the colon is no keywords line", "## A\nkeywords : x\n- src/a/b.ts\n",
       {{"A", {}, {"src/a/b.ts"}}}},
      {"items need a slash and a dot",
       "## A\n- `src/auth/login.ts`\n- src/auth/\n- README.md\n- src/auth/login.ts (entry)\n",
       {{"A", {}, {"src/auth/login.ts", "src/auth/login.ts (entry)"}}}},
      {"only '## ' opens a section",
       "##Name\n#Name\n### Name\n- src/a/b.ts\n   ## Indented  \n  keywords: k\n  - src/x/y.go\n",
       {{"Indented", {"k"}, {"src/x/y.go"}}}},
      {"heading test comes first", "## keywords: x\n- src/a/b.ts\n",
       {{"keywords: x", {}, {"src/a/b.ts"}}}},
      {"byte-order mark blocks the first heading", "\xEF\xBB\xBF## Auth\nkeywords: a\n## B\nkeywords: b\n",
       {{"B", {"b"}, {}}}},
      {"same heading twice gives two entries", "## A\nkeywords: a\n## A\nkeywords: b\n",
       {{"A", {"a"}, {}}, {"A", {"b"}, {}}}},
      {"CR line ends and invalid bytes", "## A\r\nkeywords: a\xff,b\r- src/a/b.ts\r\n",
       {{"A", {"a", "b"}, {"src/a/b.ts"}}}},
  };
  // Streaming the name labels which case failed, and the loop continues through the rest.
  for (const auto& c : cases) EXPECT_EQ(load_text(c.text), c.entries) << c.name;
}

TEST(LoadCapabilityIndex, MissingAndUnreadable) {
  testing::TempDir dir;
  EXPECT_TRUE(load_capability_index(dir / "none.md").empty());
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.md").c_str()), 0);
  // A link whose target is missing counts as nothing at the path, not as an unreadable file.
  EXPECT_TRUE(load_capability_index(dir / "dangling.md").empty());
  ::mkdir((dir / "adir").c_str(), 0755);
  // A directory exists but cannot be read as text, so the loader throws instead of returning
  // empty.
  EXPECT_ANY_THROW(load_capability_index(dir / "adir"));
}

TEST(CapabilityFileBoosts, Table) {
  using Terms = std::vector<std::string>;
  struct Case {
    std::string name;
    Terms terms;
    Entries caps;
    BoostMap boosts;
  } cases[] = {
      {"one shared word each: the larger, not the sum",
       {"pay", "refund"},
       {{"A", {"pay"}, {"src/pay/api.ts"}}, {"B", {"refund"}, {"src/pay/api.ts"}}},
       {{"src/pay/api.ts", 6}}},
      {"second shares two words",
       {"pay", "refund"},
       {{"A", {"pay"}, {"src/pay/api.ts"}}, {"B", {"refund", "pay"}, {"src/pay/api.ts", "src/x/"}}},
       {{"src/pay/api.ts", 8}, {"src/x/", 8}}},
      {"duplicate keywords collapse",
       {"pay", "invoice"},
       {{"A", {"pay", "invoice", "pay"}, {"src/a/b.ts"}}},
       {{"src/a/b.ts", 8}}},
      {"no overlap, no boost", {"pay"}, {{"A", {"design system"}, {"src/a/b.ts"}}}, {}},
      {"keys keep their first place",
       {"a", "b"},
       {{"X", {"a"}, {"k2", "k1"}}, {"Y", {"a", "b"}, {"k1", "k3"}}},
       {{"k2", 6}, {"k1", 8}, {"k3", 8}}},
      {"three words", {"a", "b", "c"}, {{"X", {"c", "b", "a"}, {"f*"}}}, {{"f*", 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(capability_file_boosts(c.terms, c.caps), c.boosts) << c.name;
}

}  // namespace
}  // namespace br
