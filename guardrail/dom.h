// Reading the hook input with simdjson's tree parser; it is read on every
// tool call. (The action graph is walked without a tree, under the same
// rules: attention.cc.) The rules match korvane::parse_json(text,
// /*allow_bom=*/false): a byte-order mark, bytes that are not UTF-8,
// NaN/Infinity, lone surrogates and integers beyond 64 bits are malformed.
// Duplicate keys: the last value wins.
// Only .cc files include this header, so simdjson stays out of the others.
#pragma once

#include "common/json.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace guardrail::dom {

using Element = simdjson::dom::element;

// Parses text into parser's document and returns its root. Throws
// korvane::Utf8Error for text that is not UTF-8, korvane::JsonError for the
// rest of what is malformed.
Element parse(simdjson::dom::parser& parser, std::string_view text);

// The value of key in an object, the last one when the key repeats.
std::optional<Element> find(simdjson::dom::object object, std::string_view key);

// Python-like truthiness: false for null, false, 0, 0.0, "", [] and {}.
bool truthy(Element e);

// A copy as a JSON tree (the few small fields the hook keeps).
korvane::Json to_json(Element e);

// int() of a value with 64-bit saturation; nullopt when it has none.
std::optional<std::int64_t> to_int_saturating(Element e);

}  // namespace guardrail::dom
