/*
 * Parses hook-input text into a simdjson document, rejecting a byte-order mark and reporting UTF-8
 * faults apart from other syntax errors. It also reads that document: field lookup, truthiness,
 * conversion to the project's Json, and an integer read. find and to_json both let the last of
 * repeated keys win, so a looked-up value agrees with the converted object.
 */
#include "guardrail/dom.h"

#include "common/pyvalue.h"
#include "common/text.h"

#include <string>

namespace guardrail::dom {

using simdjson::dom::element_type;

Element parse(simdjson::dom::parser& parser, std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) throw korvane::JsonError("byte-order mark before JSON");
  Element root;
  auto err = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root);
  // Any error on text that also fails the UTF-8 check becomes Utf8Error, so a bad byte is reported
  // as such whatever error the parser gave.
  if (err == simdjson::UTF8_ERROR || (err && !korvane::is_valid_utf8(text))) {
    throw korvane::Utf8Error("JSON text is not valid UTF-8");
  }
  if (err) throw korvane::JsonError(std::string("malformed JSON: ") + simdjson::error_message(err));
  return root;
}

// Every field is scanned without stopping at the first match, so the last duplicate wins. Tool
// names "Read" then "Edit" give "Edit".
std::optional<Element> find(simdjson::dom::object object, std::string_view key) {
  std::optional<Element> found;
  for (auto field : object) {
    if (field.key == key) found = field.value;
  }
  return found;
}

// null, false, zero, an empty string, array or object are falsy; anything else is truthy.
bool truthy(Element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE:
      return false;
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::INT64:
      return e.get_int64().value_unsafe() != 0;
    case element_type::UINT64:
      return e.get_uint64().value_unsafe() != 0;
    case element_type::DOUBLE:
      return e.get_double().value_unsafe() != 0.0;
    case element_type::STRING:
      return !e.get_string().value_unsafe().empty();
    case element_type::ARRAY: {
      auto a = e.get_array().value_unsafe();
      return a.begin() != a.end();
    }
    case element_type::OBJECT: {
      auto o = e.get_object().value_unsafe();
      return o.begin() != o.end();
    }
  }
  return true;
}

korvane::Json to_json(Element e) {
  switch (e.type()) {
    case element_type::NULL_VALUE:
      return nullptr;
    case element_type::BOOL:
      return e.get_bool().value_unsafe();
    case element_type::INT64:
      return e.get_int64().value_unsafe();
    case element_type::UINT64:
      return e.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return e.get_double().value_unsafe();
    case element_type::STRING:
      return std::string(e.get_string().value_unsafe());
    case element_type::ARRAY: {
      korvane::Json out = korvane::Json::array();
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (Element item : items) out.push_back(to_json(item));
      return out;
    }
    case element_type::OBJECT: {
      korvane::Json out = korvane::Json::object();
      // Assigning in order keeps the last of repeated keys, at the first one's place.
      simdjson::dom::object fields = e.get_object().value_unsafe();
      for (auto field : fields) out[std::string(field.key)] = to_json(field.value);
      return out;
    }
  }
  return nullptr;
}

// Only INT64 is returned directly. bool, uint64, double and string go through to_json and
// korvane's saturating conversion, while null, arrays and objects give nullopt.
std::optional<std::int64_t> to_int_saturating(Element e) {
  switch (e.type()) {
    case element_type::INT64:  // the usual case, kept off the slow path
      return e.get_int64().value_unsafe();
    case element_type::BOOL:
    case element_type::UINT64:
    case element_type::DOUBLE:
    case element_type::STRING:
      return korvane::to_int_saturating(to_json(e));
    default:
      return std::nullopt;
  }
}

}  // namespace guardrail::dom
