// py_str and py_repr, the printed forms of values. They need ICU's character
// categories, so they live apart from the other Python-like value helpers:
// programs that only convert values (the guardrail hook) then load no ICU.
#include "common/pyvalue.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace korvane {

namespace {

// Declared ahead because repr_value and py_str call each other: a container passes its items to
// repr_value, and repr_value sends every non-string back to py_str.
std::string repr_value(const Json& j);

// NaN and the infinities get the spellings nan, inf and -inf here, so float_repr is only ever
// called from here with a finite value.
std::string py_float_str(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return float_repr(x);
}

// Inside a container a string is quoted by py_repr while other items print as py_str does. So
// ["a"] prints as ['a'], but a string at the top level of py_str comes back unchanged.
std::string repr_value(const Json& j) {
  if (j.is_string()) return py_repr(j.get_ref<const std::string&>());
  return py_str(j);
}

// Decides which code points py_repr copies as they are; the rest are escaped. Among space
// separators only the ASCII space passes, so a no-break space U+00A0 comes out as \xa0.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

// Writes the low width*4 bits of v as lowercase hex, zero-padded, most significant digit first.
// For example, v=0x7f with width 2 shifts by 4 and then 0, giving "7f".
void append_hex(std::string& out, std::uint32_t v, int width) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string py_str(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return j.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(j.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(j.get<std::uint64_t>());
    case Json::value_t::number_float:
      return py_float_str(j.get<double>());
    case Json::value_t::string:
      return j.get<std::string>();
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : j) {
        if (!first) out += ", ";
        first = false;
        out += repr_value(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, value] : j.items()) {
        if (!first) out += ", ";
        first = false;
        out += py_repr(key);
        out += ": ";
        out += repr_value(value);
      }
      return out + "}";
    }
    // Any other value type prints as empty text.
    default:
      return "";
  }
}

std::string py_repr(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text holds ' and no ". Text holding both kinds stays
  // single-quoted, and its ' is escaped below.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  const char* data = s.data();
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point, or past an ill-formed sequence, and sets c negative for
    // the latter. start..i therefore covers exactly the bytes to copy or escape.
    U8_NEXT(data, i, n, c);
    if (c < 0) {
      // Text here is valid UTF-8; show a stray byte rather than lose it.
      for (std::int32_t k = start; k < i; ++k) {
        out += "\\x";
        append_hex(out, static_cast<unsigned char>(data[k]), 2);
      }
      continue;
    }
    if (c == '\\' || c == quote) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_printable(c)) {
      // A printable code point is copied as its original UTF-8 bytes, i - start of them.
      out.append(data + start, static_cast<std::size_t>(i - start));
    } else if (c <= 0xFF) {
      out += "\\x";
      append_hex(out, static_cast<std::uint32_t>(c), 2);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      append_hex(out, static_cast<std::uint32_t>(c), 4);
    } else {
      out += "\\U";
      append_hex(out, static_cast<std::uint32_t>(c), 8);
    }
  }
  out += quote;
  return out;
}

}  // namespace korvane
