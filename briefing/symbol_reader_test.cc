/*
 * Tests read_symbol_content, which copies the source lines of at most three functions from a file
 * under a project root into labelled chunks that fit a line budget. Each test gets a fresh
 * temporary tree holding a 100-line file whose line i reads "L<i>", so body can build the expected
 * chunk text. Ranges are 0-based, and chunk headers show them 1-based. Further tests cover ids and
 * links that leave the root, files that are not regular, stale ranges, mixed line ends and
 * malformed ranges.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "briefing/briefing.h"
#include "briefing/test_support.h"

namespace briefing {
namespace {

// "L1\nL2\n...": line i (1-based) reads "L<i>".
std::string numbered_lines(int count, const std::string& eol = "\n") {
  std::string out;
  // eol lets a test write the same numbered lines with other line ends, such as "\r\n".
  for (int i = 1; i <= count; ++i) out += "L" + std::to_string(i) + eol;
  return out;
}

// The expected chunk body for 1-based lines first..last.
std::string body(int first, int last) {
  std::string out;
  // Lines are joined by "\n" with no trailing line feed, matching how the reader builds a chunk.
  for (int i = first; i <= last; ++i) out += (i > first ? "\n" : "") + ("L" + std::to_string(i));
  return out;
}

// Leaving out end omits line_end entirely, so the reader uses line_start + 20 as the end.
Json range(std::int64_t start, std::optional<std::int64_t> end = std::nullopt) {
  Json r = {{"line_start", start}};
  if (end) r["line_end"] = *end;
  return r;
}

class SymbolReader : public ::testing::Test {
 protected:
  // Runs before every test, so each test starts from the untouched 100-line file.
  void SetUp() override { testing::write_text(dir_ / "src/big.py", numbered_lines(100)); }
  std::string read(const Json& fns, std::int64_t max_lines = 80,
                   const std::string& id = "src/big.py") {
    return read_symbol_content(dir_.path(), id, fns, max_lines);
  }
  testing::TempDir dir_;
};

TEST_F(SymbolReader, ThreeFunctionsOfThirtyLinesSplit30_30_20) {
  Json fns = Json::object();
  fns["a"] = range(0, 29);
  fns["b"] = range(30, 59);
  fns["c"] = range(60, 89);
  EXPECT_EQ(read(fns), "# src/big.py::a (lines 1-30)\n" + body(1, 30) + "\n\n" +
                           "# src/big.py::b (lines 31-60)\n" + body(31, 60) + "\n\n" +
                           "# src/big.py::c (lines 61-80)\n" + body(61, 80));
}

TEST_F(SymbolReader, Table) {
  struct Case {
    const char* what;
    Json fns;
    std::int64_t max_lines;
    std::string expected;
  };
  const Case cases[] = {
      {"empty map", Json::object(), 80, ""},
      {"three smallest starts in line order, however many lines remain",
       {{"d", range(90, 90)}, {"c", range(50, 50)}, {"b", range(10, 10)}, {"a", range(5, 5)}},
       80,
       "# src/big.py::a (lines 6-6)\nL6\n\n# src/big.py::b (lines 11-11)\nL11\n\n"
       "# src/big.py::c (lines 51-51)\nL51"},
      {"equal starts keep insertion order",
       {{"second", range(4, 4)}, {"first", range(4, 5)}},
       80,
       "# src/big.py::second (lines 5-5)\nL5\n\n# src/big.py::first (lines 5-6)\nL5\nL6"},
      {"negative start shows from line 1",
       {{"f", range(-5, 1)}},
       80,
       "# src/big.py::f (lines 1-2)\nL1\nL2"},
      {"end beyond the file shows to the last line",
       {{"f", range(97, 500)}},
       80,
       "# src/big.py::f (lines 98-100)\n" + body(98, 100)},
      {"missing end shows 21 lines",
       {{"f", range(10)}},
       80,
       "# src/big.py::f (lines 11-31)\n" + body(11, 31)},
      {"missing end near the end of the file",
       {{"f", range(95)}},
       80,
       "# src/big.py::f (lines 96-100)\n" + body(96, 100)},
      {"missing start reads as 0",
       {{"f", Json{{"line_end", 1}}}},
       80,
       "# src/big.py::f (lines 1-2)\nL1\nL2"},
      {"first function longer than the budget",
       {{"f", range(0, 99)}, {"g", range(5, 6)}},
       80,
       "# src/big.py::f (lines 1-80)\n" + body(1, 80)},
      {"budget 0", {{"f", range(3, 9)}}, 0, ""},
      {"other keys of a range are ignored",
       {{"f", Json{{"line_start", 0}, {"line_end", 0}, {"description", "x"}}}},
       80,
       "# src/big.py::f (lines 1-1)\nL1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.fns, c.max_lines), c.expected) << c.what;
}

TEST_F(SymbolReader, NothingToReadGivesEmptyText) {
  const Json fns = {{"f", range(0, 3)}};
  EXPECT_EQ(read(fns, 80, "src/missing.py"), "");
  EXPECT_EQ(read(fns, 80, "src"), "");  // a directory
  // This id is twelve bytes with an embedded NUL. It gives empty text instead of reading
  // src/big.py, the part before the NUL.
  EXPECT_EQ(read(fns, 80, std::string("src/big.py\0x", 12)), "");
  // A named pipe would block a read for ever.
  ASSERT_EQ(mkfifo((dir_.path() + "/src/pipe.py").c_str(), 0644), 0);
  EXPECT_EQ(read(fns, 80, "src/pipe.py"), "");
}

// Only files inside the project root are read.
TEST_F(SymbolReader, FileIdsLeavingTheRootReadNothing) {
  testing::write_text(dir_ / "outside.py", numbered_lines(3));
  const Json fns = {{"f", range(0, 2)}};
  // Shows that these ranges and this root do read, so the empty results below can only come from
  // the root check.
  ASSERT_EQ(read_symbol_content(dir_ / "src", "big.py", fns),
            "# big.py::f (lines 1-3)\nL1\nL2\nL3");
  // Covers a climb out of the root, a climb hidden behind a "." and a deeper "a/..", an absolute
  // path to a file beside the root, and an absolute path elsewhere on the machine.
  const std::vector<std::string> ids = {"../outside.py", "a/../../outside.py", "./../outside.py",
                                        dir_ / "outside.py", "/etc/passwd"};
  for (const std::string& id : ids) {
    EXPECT_EQ(read_symbol_content(dir_ / "src", id, fns), "") << id;
  }
  // Climbing down again before leaving is fine.
  EXPECT_EQ(read_symbol_content(dir_.path(), "src/../src/big.py", fns),
            "# src/../src/big.py::f (lines 1-3)\nL1\nL2\nL3");
}

// A link under the root is followed only while what it leads to stays at or
// below the resolved root; beyond it, the file reads as an unreadable one.
TEST_F(SymbolReader, LinksAreReadOnlyWhileTheyStayInsideTheRoot) {
  namespace fs = std::filesystem;
  const std::string root = dir_ / "src";
  testing::write_text(dir_ / "outside.py", "SECRET\n");
  fs::create_directories(dir_ / "elsewhere");
  testing::write_text(dir_ / "elsewhere/leak.py", "SECRET\n");
  // root_link points at src. It serves as a link target inside the cases and as a second way to
  // name the root.
  fs::create_directory_symlink(dir_ / "src", dir_ / "root_link");
  struct Case {
    const char* link;    // under the root
    std::string target;  // what the link holds
    const char* id;
    bool read;
  };
  // chain.py leaves the root only through rel.py. root_again resolves to the parent of src, so
  // outside.py through it is rejected even though the id's text stays below the root.
  // via_root_link.py passes through a link outside src but resolves into it, so it is read.
  const Case cases[] = {
      {"abs.py", dir_ / "outside.py", "abs.py", false},
      {"rel.py", "../outside.py", "rel.py", false},
      {"chain.py", "rel.py", "chain.py", false},
      {"dir", dir_ / "elsewhere", "dir/leak.py", false},
      {"root_again", "../root_link/..", "root_again/outside.py", false},
      {"alias.py", "big.py", "alias.py", true},
      {"inner", ".", "inner/big.py", true},
      {"via_root_link.py", dir_ / "root_link/big.py", "via_root_link.py", true},
  };
  // Relative targets are resolved from src, where the links are created.
  for (const Case& c : cases) fs::create_symlink(c.target, root + "/" + c.link);
  const Json fns = {{"f", range(0, 0)}};
  for (const Case& c : cases) {
    // The chunk header uses the id as given, not the resolved path.
    const std::string expected = c.read ? "# " + std::string(c.id) + "::f (lines 1-1)\nL1" : "";
    EXPECT_EQ(read_symbol_content(root, c.id, fns), expected) << c.id;
    // The root itself may be named through a link.
    EXPECT_EQ(read_symbol_content(dir_ / "root_link", c.id, fns), expected) << c.id;
  }
}

// A range the file cannot supply gives no chunk and does not lend its
// negative span to the functions after it.
TEST_F(SymbolReader, RangesBeyondTheFileGiveNoChunk) {
  testing::write_text(dir_ / "long.py", numbered_lines(200));
  Json fns = Json::object();
  fns["stale"] = range(10, 5);
  fns["real"] = range(20, 119);
  EXPECT_EQ(read(fns, 80, "long.py"), "# long.py::real (lines 21-100)\n" + body(21, 100));

  Json beyond = Json::object();
  beyond["gone"] = range(120);
  beyond["kept"] = range(130, 131);
  // Both ranges start past the last line (index 99), so each end clamps below its start and
  // neither gives a chunk.
  EXPECT_EQ(read(beyond, 80), "");

  testing::write_text(dir_ / "empty.py", "");
  // An empty file has no lines, so every clamped end is -1.
  EXPECT_EQ(read({{"f", range(0, 5)}}, 80, "empty.py"), "");
}

TEST_F(SymbolReader, LineEndsOfEveryKindBecomeLineFeeds) {
  testing::write_text(dir_ / "crlf.ts", numbered_lines(4, "\r\n"));
  // The range asks for ten lines, but the end clamps to the file's four.
  EXPECT_EQ(read({{"f", range(0, 9)}}, 80, "crlf.ts"), "# crlf.ts::f (lines 1-4)\nL1\nL2\nL3\nL4");
  // Vertical tab, form feed, next line and a lone carriage return all end a
  // line; invalid bytes are dropped; a byte-order mark stays.
  testing::write_text(dir_ / "mixed.ts",
                      "\xef\xbb\xbf"
                      "a\vb\fc\xc2\x85"
                      "d\re\xff\n");
  EXPECT_EQ(read({{"f", range(0, 9)}}, 80, "mixed.ts"),
            "# mixed.ts::f (lines 1-5)\n\xef\xbb\xbf"
            "a\nb\nc\nd\ne");
}

// A string start, a fractional end and a range that is an array each throw PackTypeError instead
// of giving text.
TEST_F(SymbolReader, MalformedRangesFail) {
  EXPECT_THROW(read({{"f", Json{{"line_start", "3"}}}}), PackTypeError);
  EXPECT_THROW(read({{"f", Json{{"line_start", 1}, {"line_end", 2.5}}}}), PackTypeError);
  EXPECT_THROW(read({{"f", Json::array({1, 2})}}), PackTypeError);
}

}  // namespace
}  // namespace briefing
