// JSON reading (nlohmann ordered_json, key order kept) and the one writer of
// the exact text forms the stored files and payloads use.
#pragma once

#include "common/error.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane {

using Json = nlohmann::ordered_json;

// Malformed JSON: syntax errors, NaN/Infinity and numbers out of double range
// (unless accepted, see NonFinite), lone surrogates, integers beyond 64 bits,
// trailing garbage, nesting deeper than 1000 levels.
struct JsonError : Error {
  using Error::Error;
  ~JsonError() override;
};
// Text that is not well-formed UTF-8, reported apart from syntax errors
// because some readers treat the two differently.
struct Utf8Error : Error {
  using Error::Error;
  ~Utf8Error() override;
};

// Whether the words NaN, Infinity and -Infinity read as numbers, and a number
// with a fraction or an exponent too large for a double as an infinity. The
// log readers take them, as the writers of those logs may produce them; the
// stored files and payloads refuse them. The writer below writes them back as
// those words.
enum class NonFinite { Refuse, Accept };

// Parses one JSON document. A leading UTF-8 byte-order mark is skipped only
// when allow_bom is true; otherwise it makes the text malformed. Invalid UTF-8
// throws Utf8Error, anything else malformed throws JsonError.
Json parse_json(std::string_view text, bool allow_bom = true,
                NonFinite non_finite = NonFinite::Refuse);

enum class Layout { Indented, OneLine };

// Indented: two blanks per level, "," ends the line, ": " after keys.
// OneLine: ", " between items and ": " after keys. Strings are pure ASCII:
// everything outside U+0020-007E is escaped with lowercase hex digits.
// Floats use the shortest round-trip form ("1.0", "1e-05", "1e+16").
// No final newline is added.
void write_json(std::string& out, const Json& j, Layout layout = Layout::Indented);
std::string dump_json(const Json& j, Layout layout = Layout::Indented);

// Appends one JSON string literal with the escapes above.
void write_json_string(std::string& out, std::string_view s);
// Shortest round-trip text of a double ("1.0", "0.0001", "1e+16", "-0.0",
// "NaN", "Infinity").
std::string float_repr(double x);

// Appends an integer's JSON form.
template <typename Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace korvane
