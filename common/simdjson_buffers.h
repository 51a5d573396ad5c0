// The buffers behind simdjson's DOM parser and document, which its public
// interface does not show: the only place that relies on how the library lays
// them out. simdjson_buffers_test.cc pins each fact used here, so that a
// library version that changes one fails there rather than in a reader.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>

namespace korvane {

struct RawBuffer {
  void* data = nullptr;
  std::size_t bytes = 0;
};

// What a parse of at most `capacity` bytes of text writes, once `parser` and
// `doc` are allocated for that capacity and before the parse: the structural
// indexes (one 32-bit word per structural character), the tape (one 64-bit
// word per value and one more per number) and the unescaped strings (at most
// 5/3 of the text). Each is written from its first byte on, and a parse into
// buffers large enough keeps them, so advice or first touches given now
// reach the memory the parse fills.
struct ParseBuffers {
  RawBuffer structural_indexes;
  RawBuffer tape;
  RawBuffer strings;
};
ParseBuffers parse_buffers(simdjson::dom::parser& parser, simdjson::dom::document& doc,
                           std::size_t capacity);

// How much of a parsed document's buffers its values use: the tape's words,
// and the string buffer up to the end of its last string.
struct DocumentExtent {
  std::size_t tape_words = 0;
  std::size_t string_bytes = 0;
};
DocumentExtent document_extent(const simdjson::dom::document& doc);

// Makes `to` a copy of the parsed document `from` in buffers owned by the
// caller: `tape` and `strings` hold at least the extent's words and bytes.
// `to` must be given release_buffers() before it is destroyed.
void copy_document(const simdjson::dom::document& from, const DocumentExtent& extent,
                   std::uint64_t* tape, std::uint8_t* strings, simdjson::dom::document& to);

// Lets go of a document's buffers without freeing them.
void release_buffers(simdjson::dom::document& doc);

}  // namespace korvane
