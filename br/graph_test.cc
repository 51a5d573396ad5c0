/*
 * Tests the whole-text parse, file parse and from_json paths of Graph. Each test builds a text,
 * parses it, and then checks the accessors (member, node, edge, text, text_form, integer,
 * find_node, to_json) or the type of exception thrown. The tests cover exact number forms and
 * member order on round trip, repeated keys, shapes of the root and its lists, the error type for
 * each malformation, byte-order marks, file sizes at page ends, pipes, and files shorter than
 * their size.
 */
#include "br/graph.h"

#include "br/test_support.h"
#include "common/files.h"
#include "common/padded_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace br {
namespace {

using korvane::Json;

TEST(GraphParse, KeepsStoredValuesExactly) {
  // The unsigned 64-bit maximum, a float written as 1.0, an exponent, a null and a nested array
  // are here so that the final to_json comparison checks numbers and nesting exactly.
  const std::string text = R"({"root": "/w", "node_count": 2, "nodes": [
    {"id": "a.ts", "kind": "file", "size": 12, "ratio": 1.0, "big": 18446744073709551615,
     "neg": -3, "exp": 1e-05, "summary": null, "keywords": ["x"], "content": "body\n\u00e9"},
    {"id": "a.ts::f", "kind": "symbol", "line_start": 0, "exported": false}],
    "edges": [{"from": "a.ts", "to": "a.ts::f", "rel": "contains", "extra": [1, {"k": true}]}]})";
  Graph g = Graph::parse(text);
  ASSERT_FALSE(g.is_null());
  EXPECT_EQ(g.nodes_state(), Graph::ListState::List);
  ASSERT_EQ(g.node_count(), 2u);
  ASSERT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(*g.member("node_count"), Json(2));
  EXPECT_FALSE(g.member("missing").has_value());

  Json n0 = g.node(0).to_json();
  EXPECT_EQ(korvane::dump_json(n0, korvane::Layout::OneLine),
            R"({"id": "a.ts", "kind": "file", "size": 12, "ratio": 1.0, "big": 18446744073709551615, )"
            R"("neg": -3, "exp": 1e-05, "summary": null, "keywords": ["x"], "content": "body\n\u00e9"})");
  // to_json(false) drops content, yet text("content") still gives it decoded, with é as the UTF-8
  // bytes C3 A9.
  EXPECT_FALSE(g.node(0).to_json(false).contains("content"));
  EXPECT_EQ(*g.node(0).text("content"), "body\n\xC3\xA9");
  // text_form writes null as None and false as False, and keeps 1.0 as written; a missing member
  // gives the default passed in.
  EXPECT_EQ(g.node(0).text_form("summary"), "None");
  EXPECT_EQ(g.node(0).text_form("ratio"), "1.0");
  EXPECT_EQ(g.node(0).text_form("nothing", "dflt"), "dflt");
  EXPECT_EQ(g.node(1).integer("line_start"), 0);
  EXPECT_EQ(g.node(1).text_form("exported"), "False");
  EXPECT_EQ(g.edge(0).to_json()["extra"], Json::parse(R"([1, {"k": true}])"));
  EXPECT_EQ(g.find_node("a.ts::f"), 1u);
  EXPECT_FALSE(g.find_node("b.ts").has_value());
  EXPECT_EQ(g.to_json(), Json::parse(text));
}

TEST(GraphParse, RepeatedKeyReadsAsLastValueAtFirstPlace) {
  // The root has two nodes members, and only the later list, holding id c, is read. List h shows a
  // repeated id inside one entry dumps as "b" but stays in the first slot, ahead of kind.
  Graph g = Graph::parse(R"({"nodes": [{"id": "a", "kind": "file", "id": "b"}], "nodes": [{"id": "c"}]})");
  ASSERT_EQ(g.node_count(), 1u);
  EXPECT_EQ(*g.node(0).text("id"), "c");
  Graph h = Graph::parse(R"({"nodes": [{"id": "a", "kind": "file", "id": "b"}]})");
  EXPECT_EQ(korvane::dump_json(h.node(0).to_json(), korvane::Layout::OneLine),
            R"({"id": "b", "kind": "file"})");
}

TEST(GraphParse, Shapes) {
  // A null root gives a null graph, {} gives Absent lists with zero nodes, and a list that is an
  // object or null reads as Other; entries that are not objects still count as nodes.
  EXPECT_TRUE(Graph::parse("null").is_null());
  Graph empty = Graph::parse("{}");
  EXPECT_EQ(empty.nodes_state(), Graph::ListState::Absent);
  EXPECT_EQ(empty.node_count(), 0u);
  Graph odd = Graph::parse(R"({"nodes": {"a": 1}, "edges": null})");
  EXPECT_EQ(odd.nodes_state(), Graph::ListState::Other);
  EXPECT_EQ(odd.edges_state(), Graph::ListState::Other);
  Graph mixed = Graph::parse(R"({"nodes": [1, "x", null]})");
  ASSERT_EQ(mixed.node_count(), 3u);
  EXPECT_FALSE(mixed.node(0).is_object());
  EXPECT_TRUE(mixed.node(2).is_null());
}

TEST(GraphParse, Failures) {
  struct Case {
    std::string name;
    std::string text;
    // Type is for valid JSON whose root is neither an object nor null, Utf8 is for bad bytes, and
    // Json is for every syntax, number, escape or surrogate error.
    enum { Json, Utf8, Type } kind;
  } cases[] = {
      {"array", "[]", Case::Type},
      {"string", "\"x\"", Case::Type},
      {"number", "3", Case::Type},
      {"true", "true", Case::Type},
      {"empty", "", Case::Json},
      {"blank", "  \n", Case::Json},
      {"truncated", R"({"nodes": [)", Case::Json},
      {"trailing garbage", "{} x", Case::Json},
      {"NaN", R"({"a": NaN})", Case::Json},
      {"integer beyond 64 bits", R"({"a": 18446744073709551616})", Case::Json},
      {"out of double range", R"({"a": 1e400})", Case::Json},
      {"lone high surrogate", R"({"a": "\ud800"})", Case::Json},
      {"lone low surrogate", R"({"a": "\udc00x"})", Case::Json},
      {"raw control character", "{\"a\": \"x\ty\"}", Case::Json},
      {"invalid UTF-8", "{\"a\": \"\xff\"}", Case::Utf8},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", Case::Json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.kind) {
      case Case::Json:
        EXPECT_THROW(Graph::parse(c.text), korvane::JsonError);
        break;
      case Case::Utf8:
        EXPECT_THROW(Graph::parse(c.text), korvane::Utf8Error);
        break;
      case Case::Type:
        EXPECT_THROW(Graph::parse(c.text), GraphTypeError);
        break;
    }
  }
}

// One leading byte-order mark is skipped before any root, null included; a second one fails as a
// syntax error (see Failures).
TEST(GraphParse, ByteOrderMarkIsSkipped) {
  Graph g = Graph::parse("\xEF\xBB\xBF{\"nodes\": [{\"id\": \"a\"}]}");
  EXPECT_EQ(g.node_count(), 1u);
  EXPECT_TRUE(Graph::parse("\xEF\xBB\xBFnull").is_null());
}

TEST(GraphParseFile, ReadsFilesAndReportsUnreadableOnes) {
  testing::TempDir dir;
  testing::write_text(dir / "g.json", "\xEF\xBB\xBF{\"nodes\": [{\"id\": \"a\", \"content\": \"x\"}]}");
  Graph g = Graph::parse_file(dir / "g.json");
  EXPECT_EQ(*g.node(0).text("id"), "a");
  EXPECT_THROW(Graph::parse_file(dir / "missing.json"), korvane::IoError);
  ::mkdir((dir / "d").c_str(), 0755);
  // A directory fails like a missing file, as an IoError, while an empty file reaches the parser
  // and fails as JSON.
  EXPECT_THROW(Graph::parse_file(dir / "d"), korvane::IoError);
  testing::write_text(dir / "empty.json", "");
  EXPECT_THROW(Graph::parse_file(dir / "empty.json"), korvane::JsonError);
}

// The file is read in place; whatever its size, the bytes past its end that
// the parser may look at must be there, and a text cut short right at the end
// of a page must fail as malformed, not read past the file.
TEST(GraphParseFile, SizesAroundPageEnds) {
  testing::TempDir dir;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string valid = "{\"nodes\": [{\"id\": \"a\", \"content\": \"x\\n\\u00e9\"}]}";
  // Sizes fall just below, at and just past one page end, and at two and three pages, so the
  // file's last byte lands at each spot relative to a page boundary.
  const std::size_t sizes[] = {page - 65, page - 64, page - 63, page - 1, page,
                               page + 1,  2 * page - 3, 2 * page, 3 * page};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    // Blanks after the value keep it valid at any size.
    std::string text = valid + std::string(size - valid.size(), ' ');
    testing::write_text(dir / "g.json", text);
    Graph g = Graph::parse_file(dir / "g.json");
    ASSERT_EQ(g.node_count(), 1u);
    EXPECT_EQ(*g.node(0).text("content"), "x\n\xC3\xA9");

    // An unclosed string running to the very last byte.
    std::string cut = "{\"nodes\": [{\"id\": \"" + std::string(size - 19, 'a');
    ASSERT_EQ(cut.size(), size);
    testing::write_text(dir / "cut.json", cut);
    EXPECT_THROW(Graph::parse_file(dir / "cut.json"), korvane::JsonError);
    // An escape as the very last byte.
    cut.back() = '\\';
    testing::write_text(dir / "cut.json", cut);
    EXPECT_THROW(Graph::parse_file(dir / "cut.json"), korvane::JsonError);
  }
}

// A graph path that is not a regular file (a pipe, a device) is read
// rather than mapped, by the same rules.
TEST(GraphParseFile, ReadsPipesAndDevices) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "\xEF\xBB\xBF{\"nodes\": [{\"id\": \"p\"}], \"edges\": []}";
  // The whole text is written and the write end is closed before parsing, so the reader sees end
  // of input after the text.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // The /dev/fd path reaches the same pipe through a path name, since parse_file takes a path.
  Graph g = Graph::parse_file("/dev/fd/" + std::to_string(fds[0]));
  ::close(fds[0]);
  ASSERT_EQ(g.node_count(), 1u);
  EXPECT_EQ(*g.node(0).text("id"), "p");
  // /dev/null reads as an empty text, which fails the same way as an empty file.
  EXPECT_THROW(Graph::parse_file("/dev/null"), korvane::JsonError);
}

// A graph file that holds fewer bytes than its size said when it was opened,
// as one cut short by another process right after that, fails with the file
// named.
TEST(GraphParseFile, FileShorterThanItsSizeSeenFails) {
  // The helper looks for a file whose reported size is larger than what can be read from it; with
  // none found the test is skipped.
  const std::optional<std::string> found = korvane::testing::file_shorter_than_its_size();
  if (!found) GTEST_SKIP() << "no file here is shorter than its size";
  const std::string& shorter = *found;
  try {
    Graph::parse_file(shorter);
    FAIL() << "read without an error";
  } catch (const korvane::FileChangedError& e) {
    // The message must name the path given to parse_file.
    EXPECT_EQ(std::string(e.what()), "graph file " + shorter + " changed while being read");
  }
}

TEST(GraphFromJson, RoundTripsAndRejectsNonObjects) {
  Json j = Json::parse(R"({"root": "r", "nodes": [{"id": "\u00e9", "f": 2.5}], "edges": []})");
  // A null Json gives a null graph, and an array fails as a type error, just as parse does.
  EXPECT_EQ(Graph::from_json(j).to_json(), j);
  EXPECT_TRUE(Graph::from_json(Json(nullptr)).is_null());
  EXPECT_THROW(Graph::from_json(Json::array()), GraphTypeError);
}

}  // namespace
}  // namespace br
