#include <gtest/gtest.h>
#include <simdjson.h>
#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include "br/graph_impl.h"
#include "br/test_support.h"
#include "common/files.h"
#include "common/padded_file.h"

namespace br {
namespace {

using korvane::Json;

// A small graph in the stored text form, with content that needs escapes,
// an empty content, odd entries and nested `content` members that must be
// read as they are.
Json sample_graph() {
  return Json::parse(R"({
    "root": "/w", "node_count": 6, "edge_count": 3, "file_count": 4,
    "nodes": [
      {"id": "a.ts", "kind": "file", "ext": ".ts", "keywords": ["pay", "x"],
       "content": "line \"one\"\n\ttab \\ back\u00e9\u2028 \ud83d\ude00 </script>"},
      {"id": "a.ts::f", "kind": "symbol", "line_start": 3, "big": 18446744073709551615,
       "f": 1.5e-07, "summary": null, "exported": false},
      {"id": "b.md", "kind": "file", "content": ""},
      {"id": "c.py", "kind": "file", "meta": {"content": "y", "deep": [{"content": "z"}]},
       "content": "x = 1\n"},
      1, null, "text", [],
      {"id": "d.go", "content": "\\"}
    ],
    "edges": [
      {"from": "a.ts", "to": "a.ts::f", "rel": "contains"},
      {"from": "c.py", "to": "os", "rel": "imports", "content": "edge text"},
      {"from": "b.md", "to": "a.ts", "rel": "links", "extra": [1, {"k": true}]}
    ]
  })");
}

std::string stored_text(const Json& graph) {
  return korvane::dump_json(graph, korvane::Layout::Indented);
}

// Parses in pieces of at most `piece_bytes` on `threads` threads.
std::shared_ptr<Graph::Impl> in_pieces(const std::string& text, std::size_t piece_bytes,
                                       unsigned threads, simdjson::padded_string& keep) {
  keep = simdjson::padded_string(text);
  PieceOptions opts;
  opts.min_bytes = 0;
  opts.piece_bytes = piece_bytes;
  opts.threads = threads;
  return parse_in_pieces(std::string_view(keep.data(), keep.size()), opts);
}

TEST(GraphPieces, SameValuesAsTheWholeParse) {
  const Json graph = sample_graph();
  const std::string text = stored_text(graph);
  const Graph whole = Graph::parse(text);
  ASSERT_EQ(whole.to_json(), graph);
  for (std::size_t piece_bytes :
       {std::size_t(1), std::size_t(40), std::size_t(300), std::size_t(1) << 20}) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(piece_bytes) + " bytes, " + std::to_string(threads) + " threads");
      simdjson::padded_string keep;
      auto impl = in_pieces(text, piece_bytes, threads, keep);
      ASSERT_NE(impl, nullptr);
      const Graph g = GraphAccess::make(impl);
      EXPECT_EQ(g.to_json(), graph);
      EXPECT_EQ(*g.member("nodes"), graph["nodes"]);
      EXPECT_EQ(*g.member("edges"), graph["edges"]);
      EXPECT_EQ(*g.member("file_count"), Json(4));
      ASSERT_EQ(g.node_count(), whole.node_count());
      ASSERT_EQ(g.edge_count(), whole.edge_count());
      for (std::size_t i = 0; i < g.node_count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g.node(i).to_json(), whole.node(i).to_json());
        EXPECT_EQ(g.node(i).to_json(false), whole.node(i).to_json(false));
        EXPECT_EQ(g.node(i).get("content"), whole.node(i).get("content"));
        EXPECT_EQ(g.node(i).text("content"), whole.node(i).text("content"));
        EXPECT_EQ(g.node(i).text_form("content", "-"), whole.node(i).text_form("content", "-"));
        EXPECT_EQ(g.node(i).has("content"), whole.node(i).has("content"));
      }
      for (std::size_t i = 0; i < g.edge_count(); ++i)
        EXPECT_EQ(g.edge(i).to_json(), whole.edge(i).to_json());
      EXPECT_EQ(*g.node(0).text("content"),
                "line \"one\"\n\ttab \\ back\xC3\xA9\xE2\x80\xA8 \xF0\x9F\x98\x80 </script>");
      EXPECT_EQ(g.find_node("c.py"), 3u);
    }
  }
}

// Nothing parsed to check the text is kept; records asked for are kept with
// their content left out of the parsed form, to be read back from the text.
TEST(GraphPieces, LeavesContentOutOfTheParsedForm) {
  for (bool all_at_once : {false, true}) {
    SCOPED_TRACE(all_at_once);
    simdjson::padded_string keep;
    auto impl = in_pieces(stored_text(sample_graph()), 64, 2, keep);
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(impl->skipped.empty());
    for (const auto& p : impl->parsed) EXPECT_EQ(p, nullptr);
    if (all_at_once) impl->keep_all();
    // a.ts, b.md, c.py, d.go and the edge that has one; nested content is
    // parsed as it stands.
    EXPECT_TRUE(impl->skipped.count(impl->record(true, 1)));
    EXPECT_TRUE(impl->skipped.count(impl->record(false, 0)));
    EXPECT_TRUE(impl->skipped.count(impl->record(false, 2)));
    EXPECT_FALSE(impl->skipped.count(impl->record(false, 1)));
    EXPECT_TRUE(impl->skipped.count(impl->record(false, 3)));
    EXPECT_TRUE(impl->skipped.count(impl->record(false, 8)));
    EXPECT_EQ(impl->skipped.size(), 5u);
    EXPECT_EQ(impl->record(false, 9), nullptr);
    EXPECT_EQ(impl->record(true, 3), nullptr);
  }
}

// A record with two `content` members reads as the last value at the first
// place, as everywhere else.
TEST(GraphPieces, RepeatedContentKey) {
  const std::string text =
      "{\n  \"nodes\": [\n    {\n      \"content\": \"first\",\n      \"id\": \"a\",\n"
      "      \"content\": \"second\"\n    },\n    {\n      \"id\": \"b\"\n    }\n  ],\n"
      "  \"edges\": [\n    {\n      \"from\": \"a\"\n    }\n  ]\n}";
  simdjson::padded_string keep;
  auto impl = in_pieces(text, 1, 2, keep);
  ASSERT_NE(impl, nullptr);
  const Graph g = GraphAccess::make(impl);
  EXPECT_EQ(*g.node(0).text("content"), "second");
  EXPECT_EQ(impl->skipped.size(), 1u);
  EXPECT_EQ(korvane::dump_json(g.node(0).to_json(), korvane::Layout::OneLine),
            R"({"content": "second", "id": "a"})");
  EXPECT_EQ(g.to_json(), Graph::parse(text).to_json());
}

// Every malformation the whole parse rejects, placed inside the lists (a
// content string too), makes the pieces give up, so that the whole parse
// reports it.
TEST(GraphPieces, MalformedTextIsLeftToTheWholeParse) {
  const std::string base = stored_text(sample_graph());
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    std::string name;
    std::string text;
    enum { Json, Utf8 } kind;
  } cases[] = {
      {"bad escape in content", with("x = 1\\n", "x = 1\\q"), Case::Json},
      {"control character in content", with("x = 1\\n", "x = 1\t"), Case::Json},
      {"lone surrogate in content", with("x = 1\\n", "x = \\ud800"), Case::Json},
      {"lone low surrogate in content", with("x = 1\\n", "\\udc00"), Case::Json},
      {"short unicode escape in content", with("x = 1\\n", "\\u12"), Case::Json},
      {"invalid UTF-8 in content", with("x = 1\\n", "x = \xC3("), Case::Utf8},
      {"overlong UTF-8 in content", with("x = 1\\n", "\xC0\xAF"), Case::Utf8},
      {"quote in content", with("x = 1\\n", "x\"y"), Case::Json},
      {"content ending in a backslash", with("\"content\": \"\\\\\"", "\"content\": \"\\\""),
       Case::Json},
      {"invalid UTF-8 in a name", with("\"a.ts::f\"", "\"a.ts::\xFF\""), Case::Utf8},
      {"NaN in a node", with("\"line_start\": 3", "\"line_start\": NaN"), Case::Json},
      {"integer beyond 64 bits", with("18446744073709551615", "18446744073709551616"), Case::Json},
      {"number out of range", with("1.5e-07", "1e400"), Case::Json},
      {"missing comma between entries",
       with("    },\n    {\n      \"id\": \"b.md\"", "    }\n    {\n      \"id\": \"b.md\""),
       Case::Json},
      {"empty place between entries", with("    1,\n", "    1,\n    ,\n"), Case::Json},
      {"unclosed entry", with("\"exported\": false\n    },", "\"exported\": false\n    ,"),
       Case::Json},
      {"trailing garbage", base + " x", Case::Json},
      {"NaN before the lists", with("\"node_count\": 6", "\"node_count\": NaN"), Case::Json},
      {"invalid UTF-8 before the lists", with("\"/w\"", "\"/\xFE\""), Case::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece_bytes : {std::size_t(1), std::size_t(1) << 20}) {
      simdjson::padded_string keep;
      EXPECT_EQ(in_pieces(c.text, piece_bytes, 2, keep), nullptr);
    }
    if (c.kind == Case::Json)
      EXPECT_THROW(Graph::parse(c.text), korvane::JsonError);
    else
      EXPECT_THROW(Graph::parse(c.text), korvane::Utf8Error);
  }
}

// Texts that are valid but not laid out as the writer lays them out, or whose
// lists are not the root's only ones, are read whole; the values are the same
// either way.
TEST(GraphPieces, OtherLayoutsAreReadWhole) {
  const std::string base = stored_text(sample_graph());
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::string texts[] = {
      sample_graph().dump(),  // one line
      with("\"root\": \"/w\"", "\"nodes\": 5"),
      with("\"file_count\": 4", "\"edges\": []"),
      with("\"file_count\": 4", "\"more\": []"),
      with("\n  ]\n}", "\n  ],\n  \"after\": 1\n}"),
      with("\"root\": \"/w\"", "\"x\": {\"nodes\": []}"),
      with("\"content\": \"y\"", "\"content\": \"\""),
      with("\"id\": \"b.md\",", "\"id\": \"b.md\", \"content\": \"\","),
      base + "\n\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    simdjson::padded_string keep;
    auto impl = in_pieces(text, 16, 2, keep);
    const Json whole = Graph::parse(text).to_json();
    if (impl) {
      EXPECT_EQ(GraphAccess::make(impl).to_json(), whole);
    }
  }
  // Blank space after the text does not stop the pieces.
  simdjson::padded_string keep;
  EXPECT_NE(in_pieces(base + "\n\n", 16, 2, keep), nullptr);
}

TEST(GraphPieces, EmptyLists) {
  const Json graph = Json::parse(R"({"root": "r", "nodes": [], "edges": []})");
  const std::string text = stored_text(graph);
  simdjson::padded_string keep;
  auto impl = in_pieces(text, 1, 2, keep);
  if (impl) {
    EXPECT_EQ(GraphAccess::make(impl).to_json(), graph);
  }
  EXPECT_EQ(Graph::parse(text).to_json(), graph);
}

// A large stored file goes through the pieces, content and all; content is
// read from the file again when asked for, and a file cut short meanwhile is
// a read error.
TEST(GraphPieces, LargeFileRoundTrips) {
  Json graph = Json::parse(R"({"root": "/w", "nodes": [], "edges": []})");
  const std::string body(2000, 'q');
  for (int i = 0; i < 10000; ++i) {
    Json n = {{"id", "f" + std::to_string(i) + ".ts"}, {"kind", "file"}, {"keywords", {"k"}}};
    n["content"] = body + "\"\u00e9" + std::to_string(i);
    graph["nodes"].push_back(n);
    graph["edges"].push_back({{"from", n["id"]}, {"to", "x"}, {"rel", "imports"}});
  }
  const std::string text = "\xEF\xBB\xBF" + stored_text(graph);
  ASSERT_GT(text.size(), PieceOptions{}.min_bytes);
  testing::TempDir dir;
  testing::write_text(dir / "g.json", text);
  const Graph g = Graph::parse_file(dir / "g.json");
  ASSERT_TRUE(GraphAccess::impl(g).lists_apart);
  EXPECT_EQ(g.node_count(), 10000u);
  EXPECT_EQ(*g.node(1234).text("content"), body +
                                               "\"\xC3\xA9"
                                               "1234");
  EXPECT_EQ(g.to_json(), graph);
  EXPECT_EQ(GraphAccess::impl(g).skipped.size(), 10000u);

  const Graph h = Graph::parse_file(dir / "g.json");
  ASSERT_EQ(::truncate((dir / "g.json").c_str(), 100), 0);
  EXPECT_THROW(h.node(7).get("content"), korvane::IoError);
  EXPECT_EQ(*g.node(7).text("content"), body +
                                            "\"\xC3\xA9"
                                            "7");  // read before
}

// A piece kept for a retrieval that finds no memory left for it fails as
// out of memory, not as a file that changed.
TEST(GraphPieces, NoMemoryForAPieceIsNotAChangedFile) {
  simdjson::padded_string keep;
  const auto impl = in_pieces(stored_text(sample_graph()), 40, 1, keep);
  ASSERT_TRUE(impl);
  const Graph g = GraphAccess::make(impl);
  // Every byte of the arena the pieces are packed into is taken.
  ASSERT_EQ(impl->arena->take(std::numeric_limits<std::size_t>::max() / 2), nullptr);
  for (bool lean : {false, true}) {
    SCOPED_TRACE(lean);
    EXPECT_THROW(GraphAccess::impl(g).keep_pieces({0}, lean), std::bad_alloc);
  }
}

// A large graph file read in pieces that another process cuts short after
// its size was seen: the read fails with the file named, wherever the cut.
TEST(GraphPieces, FileCutShortWhileBeingReadFails) {
  const std::string text = stored_text(sample_graph());
  testing::TempDir dir;
  const std::string path = dir / "g.json";
  PieceOptions opts;
  opts.min_bytes = 0;
  opts.piece_bytes = 40;
  for (std::size_t cut : {std::size_t(0), std::size_t(100), text.size() / 2, text.size() - 1}) {
    SCOPED_TRACE(cut);
    testing::write_text(path, text);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    try {
      // The graph owns fd from here on, or closes it when the read fails.
      auto impl = parse_file_in_pieces(path, fd, 0, text.size(), opts);
      ADD_FAILURE() << "read without an error: " << (impl ? "a graph" : "nothing");
    } catch (const korvane::FileChangedError& e) {
      EXPECT_EQ(std::string(e.what()), "graph file " + path + " changed while being read");
    }
  }
}

}  // namespace
}  // namespace br
