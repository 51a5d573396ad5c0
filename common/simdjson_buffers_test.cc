#include "common/simdjson_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace dom = simdjson::dom;

// The tape length and the string bytes a document's values take: one word
// per value, a second for each number, a word for the root at each end and
// one for each container's end; each string as a 4-byte length, its bytes
// and a NUL.
struct ExtentCase {
  const char* json;
  std::size_t tape_words;
  std::size_t string_bytes;
};

const ExtentCase kExtentCases[] = {
    {"[]", 4, 0},
    {"{\"a\": 1}", 7, 6},
    {"[\"xy\", 2.5, true, false, null, 18446744073709551615]", 12, 7},
    {"{\"k\": \"\xC3\xA9\", \"n\": -3}", 9, 19},
    {"[\"a\\nb\", \"\\u00e9\", \"\"]", 7, 8 + 7 + 5},
    // A number's second word whose top byte reads as the string tag: it
    // must be skipped, not taken for a string stored after "z".
    {"[\"z\", 2449958197289549829]", 7, 6},
    {"[[{\"deep\": [\"s\"]}]]", 12, 9 + 6},
};

TEST(SimdjsonBuffers, DocumentExtent) {
  for (const ExtentCase& c : kExtentCases) {
    dom::parser parser;
    dom::document doc;
    const simdjson::padded_string text(std::string(c.json));
    dom::element root;
    ASSERT_EQ(parser.parse_into_document(doc, text).get(root), simdjson::SUCCESS) << c.json;
    const DocumentExtent extent = document_extent(doc);
    EXPECT_EQ(extent.tape_words, c.tape_words) << c.json;
    EXPECT_EQ(extent.string_bytes, c.string_bytes) << c.json;
  }
}

// A document copied into buffers exactly as large as its extent reads back
// the same values: the tape and the string buffer are all it reads.
TEST(SimdjsonBuffers, CopiedDocumentReadsTheSame) {
  for (const ExtentCase& c : kExtentCases) {
    dom::parser parser;
    dom::document from;
    const simdjson::padded_string text(std::string(c.json));
    dom::element root;
    ASSERT_EQ(parser.parse_into_document(from, text).get(root), simdjson::SUCCESS) << c.json;
    const std::string expected = simdjson::minify(root);

    const DocumentExtent extent = document_extent(from);
    std::vector<std::uint64_t> tape(extent.tape_words);
    std::vector<std::uint8_t> strings(extent.string_bytes + 1);
    {
      dom::document to;
      copy_document(from, extent, tape.data(), strings.data(), to);
      // The parse's buffers are gone; only the copies remain.
      from = dom::document();
      EXPECT_EQ(simdjson::minify(to.root()), expected) << c.json;
      release_buffers(to);
    }
  }
}

// Buffers given before a parse are the ones the parse fills, from their
// start: the structural indexes one 32-bit byte offset per structural
// character, the strings each behind a 4-byte length.
TEST(SimdjsonBuffers, ParseFillsTheBuffersGivenBeforeIt) {
  const std::string json = "{\"a\": [1, true]}";
  const std::size_t capacity = 1 << 16;
  dom::parser parser;
  dom::document doc;
  ASSERT_EQ(parser.allocate(capacity), simdjson::SUCCESS);
  ASSERT_EQ(doc.allocate(capacity), simdjson::SUCCESS);
  const ParseBuffers before = parse_buffers(parser, doc, capacity);
  ASSERT_NE(before.structural_indexes.data, nullptr);
  ASSERT_NE(before.tape.data, nullptr);
  ASSERT_NE(before.strings.data, nullptr);
  EXPECT_EQ(before.structural_indexes.bytes, capacity * 4);
  EXPECT_EQ(before.tape.bytes, capacity * 8);
  EXPECT_EQ(before.strings.bytes, 5 * capacity / 3);

  const simdjson::padded_string text(json);
  dom::element root;
  ASSERT_EQ(parser.parse_into_document(doc, text.data(), text.size(), false).get(root),
            simdjson::SUCCESS);
  const ParseBuffers after = parse_buffers(parser, doc, capacity);
  EXPECT_EQ(after.structural_indexes.data, before.structural_indexes.data);
  EXPECT_EQ(after.tape.data, before.tape.data);
  EXPECT_EQ(after.strings.data, before.strings.data);

  const std::vector<std::uint32_t> expected = {0, 1, 4, 6, 7, 8, 10, 14, 15};
  std::vector<std::uint32_t> got(expected.size());
  std::memcpy(got.data(), before.structural_indexes.data, got.size() * sizeof(std::uint32_t));
  EXPECT_EQ(got, expected);

  // The first string stored is the key "a".
  const auto* strings = static_cast<const std::uint8_t*>(before.strings.data);
  std::uint32_t length = 0;
  std::memcpy(&length, strings, sizeof length);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(strings[4], 'a');
  EXPECT_EQ(strings[5], 0);
  EXPECT_EQ(document_extent(doc).tape_words, 10u);
}

}  // namespace
}  // namespace korvane
