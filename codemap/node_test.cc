/*
 * Tests pin the stored form of node records and the edge dedupe: which keys each kind writes, in
 * what order, and which edges survive.
 */
#include "codemap/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codemap {
namespace {

// Keys come back in insertion order, which the expected lists below match against the order
// as_dict assigns them.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(NodeRecord, FileKindHasNineKeys) {
  Node n;
  n.id = "src/a.ts";
  n.kind = "file";
  n.path = "src/a.ts";
  n.ext = ".ts";
  n.size = 12;
  n.keywords = {"alpha"};
  n.content = "x";
  n.summary = "s";
  n.file_hash = "0123abcd";
  // confidence and name are set but must not appear, because the "file" branch returns before any
  // symbol key is written.
  n.confidence = "high";
  n.name = "ignored";
  Json j = n.as_dict();
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "kind", "path", "ext", "size", "keywords",
                                                  "content", "summary", "file_hash"}));
  EXPECT_EQ(j.dump(),
            R"({"id":"src/a.ts","kind":"file","path":"src/a.ts","ext":".ts","size":12,)"
            R"("keywords":["alpha"],"content":"x","summary":"s","file_hash":"0123abcd"})");
}

TEST(NodeRecord, AnyOtherKindHasSymbolKeys) {
  // "File" and the empty kind both fall to the symbol branch, so the content set here is not
  // stored; keywords, never set, still appears as an array.
  for (const char* kind : {"symbol", "File", ""}) {
    Node n;
    n.id = "a.ts::f";
    n.kind = kind;
    n.path = "a.ts";
    n.ext = ".ts";
    n.size = 3;
    n.content = "not stored";
    n.symbol_type = "utility";
    n.name = "f";
    n.line_start = 1;
    n.line_end = 3;
    n.body_hash = "deadbeef";
    n.confidence = "medium";
    n.exported = true;
    Json j = n.as_dict();
    EXPECT_EQ(keys_of(j),
              (std::vector<std::string>{"id", "kind", "path", "ext", "size", "keywords",
                                        "symbol_type", "name", "line_start", "line_end",
                                        "body_hash", "confidence", "exported"}))
        << kind;
    EXPECT_EQ(j.at("exported"), true);
    EXPECT_EQ(j.at("line_end"), 3);
    EXPECT_TRUE(j.at("keywords").is_array());
  }
}

TEST(Edges, DedupeKeepsFirstOfEachKey) {
  Json a = edge_record("f", "x", "imports");
  // b differs from a only in the case of "to" and survives. c matches a on all three fields, so
  // its extra key does not save it. d differs in rel.
  Json b = edge_record("f", "X", "imports");
  Json c = edge_record("f", "x", "imports");
  c["extra"] = 1;
  Json d = edge_record("f", "x", "references");
  std::vector<Json> got = dedupe_edges({a, b, c, d});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  EXPECT_EQ(got[2], d);
  EXPECT_TRUE(dedupe_edges({}).empty());
  EXPECT_EQ(a.dump(), R"({"from":"f","to":"x","rel":"imports"})");
}

// With length prefixes the keys read "s2:abs1:cs1:r" and "s1:as2:bcs1:r", so both edges stay.
TEST(Edges, KeysDoNotCollideAcrossFields) {
  // Texts that would run together if the fields were simply concatenated.
  std::vector<Json> got =
      dedupe_edges({edge_record("ab", "c", "r"), edge_record("a", "bc", "r")});
  EXPECT_EQ(got.size(), 2u);
}

TEST(Edges, MissingKeyIsAnError) {
  Json bad = Json::object();
  bad["from"] = "f";
  bad["to"] = "t";
  // at("rel") throws on a record that lacks rel, so nothing is returned.
  EXPECT_ANY_THROW(dedupe_edges({bad}));
}

}  // namespace
}  // namespace codemap
