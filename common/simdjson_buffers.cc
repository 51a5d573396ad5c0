/*
 * Moves a parsed simdjson document into buffers the caller supplies: the used part of its tape and
 * string buffer is measured, copied over and handed to a target document, until release_buffers
 * detaches them unfreed.
 */
#include "common/simdjson_buffers.h"

#include <cstring>

namespace korvane {

namespace dom = simdjson::dom;

ParseBuffers parse_buffers(dom::parser& parser, dom::document& doc, std::size_t capacity) {
  ParseBuffers out;
  out.structural_indexes = {parser.implementation->structural_indexes.get(),
                            capacity * sizeof(std::uint32_t)};
  out.tape = {doc.tape.get(), capacity * sizeof(std::uint64_t)};
  // The string view spans 5 * capacity / 3 bytes, e.g. 500 for a capacity of 300.
  out.strings = {doc.string_buf.get(), 5 * capacity / 3};
  return out;
}

// The tape's first word gives its length; strings are stored in tape order,
// so the last string on the tape ends the string buffer.
DocumentExtent document_extent(const dom::document& doc) {
  namespace in = simdjson::internal;
  DocumentExtent out;
  out.tape_words = doc.tape[0] & in::JSON_VALUE_MASK;
  for (std::size_t i = 0; i < out.tape_words; ++i) {
    const auto type = static_cast<in::tape_type>(doc.tape[i] >> 56);
    if (type == in::tape_type::STRING) {
      const std::size_t at = doc.tape[i] & in::JSON_VALUE_MASK;
      std::uint32_t n;
      std::memcpy(&n, doc.string_buf.get() + at, sizeof n);
      // A string is stored as a 4-byte length, its bytes and one closing byte: 3 bytes at offset
      // 10 end at 10+4+3+1 = 18.
      out.string_bytes = at + sizeof n + n + 1;
    } else if (type == in::tape_type::INT64 || type == in::tape_type::UINT64 ||
               type == in::tape_type::DOUBLE) {
      ++i;  // the number's value takes the next word
    }
  }
  return out;
}

void copy_document(const dom::document& from, const DocumentExtent& extent, std::uint64_t* tape,
                   std::uint8_t* strings, dom::document& to) {
  std::memcpy(tape, from.tape.get(), extent.tape_words * sizeof(std::uint64_t));
  if (extent.string_bytes) std::memcpy(strings, from.string_buf.get(), extent.string_bytes);
  // From here the target's unique_ptrs own the caller's buffers and would free them on reset or
  // destruction.
  to.tape.reset(tape);
  to.string_buf.reset(strings);
}

// release() gives up ownership without freeing, so the buffers stay the caller's; the returned
// pointers are discarded.
void release_buffers(dom::document& doc) {
  (void)doc.tape.release();
  (void)doc.string_buf.release();
}

}  // namespace korvane
