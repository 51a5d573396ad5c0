#include "common/json.h"

#include "common/text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Deeper nesting than any stored file or payload has. Reading stops there,
// so that writing a value back (which recurses) can never run out of stack.
constexpr std::size_t kMaxDepth = 1000;

// A number that nlohmann cannot read but the log readers take: the words
// NaN, Infinity and -Infinity, and numbers too large for a double. It is
// found by its place among the text's numbers, which is also the order in
// which the parser hands numbers over.
struct NonFiniteNumber {
  std::size_t ordinal;
  double value;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Copies the text with each such number replaced by a 0 between blanks (so
// that it cannot join a neighbouring token and make malformed text valid),
// and notes the values in `found`. String literals are copied unchanged, so
// the words inside them stay text. Every other character is copied, so
// anything else malformed still fails in the parser. Number tokens are
// counted as maximal runs of number characters: in valid JSON two numbers
// are always parted by a comma, a colon or a bracket.
std::string stand_in_non_finite(std::string_view text, std::vector<NonFiniteNumber>& found) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static constexpr std::pair<std::string_view, double> kWords[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"Infinity", kInf},
      {"-Infinity", -kInf},
  };
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t numbers = 0;
  std::size_t i = 0;
  auto stand_in = [&](double value, std::size_t length) {
    found.push_back({numbers++, value});
    out += " 0 ";
    i += length;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const auto word = std::find_if(std::begin(kWords), std::end(kWords), [&](const auto& w) {
      return text.substr(i).starts_with(w.first);
    });
    if (word != std::end(kWords)) {
      stand_in(word->second, word->first.size());
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    constexpr std::string_view kNumberChars = "0123456789+-.eE";
    while (end < text.size() && kNumberChars.find(text[end]) != std::string_view::npos) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (is_json_number(token) && token.find_first_of(".eE") != std::string_view::npos) {
      // Out of range only upwards: strtod gives the infinity that a
      // too-large number reads as, and 0 for one too small.
      const double value = std::strtod(std::string(token).c_str(), nullptr);
      if (std::isinf(value)) {
        stand_in(value, token.size());
        continue;
      }
    }
    ++numbers;
    out.append(token);
    i = end;
  }
  return out;
}

// nlohmann turns integers beyond 64 bits into doubles without a word; such a
// number would come back changed, so it counts as malformed instead.
struct StrictSax : nlohmann::detail::json_sax_dom_parser<Json> {
  StrictSax(Json& result, const std::vector<NonFiniteNumber>& non_finite)
      : json_sax_dom_parser(result, true), non_finite_(non_finite) {}
  // A stand-in is the plain 0, which arrives as an unsigned integer.
  bool number_integer(Json::number_integer_t v) {
    next_number();
    return json_sax_dom_parser::number_integer(v);
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (const NonFiniteNumber* stood_in = next_number()) {
      return json_sax_dom_parser::number_float(stood_in->value, {});
    }
    return json_sax_dom_parser::number_unsigned(v);
  }
  bool number_float(double v, const std::string& raw) {
    next_number();
    if (raw.find_first_of(".eE") == std::string::npos) {
      throw JsonError("integer beyond 64 bits: " + raw);
    }
    return json_sax_dom_parser::number_float(v, raw);
  }
  bool start_object(std::size_t len) {
    enter();
    return json_sax_dom_parser::start_object(len);
  }
  bool start_array(std::size_t len) {
    enter();
    return json_sax_dom_parser::start_array(len);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

 private:
  void enter() {
    if (++depth_ > kMaxDepth) throw JsonError("nesting too deep");
  }
  // The stand-in for the number about to be stored, if it is one.
  const NonFiniteNumber* next_number() {
    const std::size_t ordinal = numbers_++;
    if (next_stand_in_ < non_finite_.size() && non_finite_[next_stand_in_].ordinal == ordinal) {
      return &non_finite_[next_stand_in_++];
    }
    return nullptr;
  }
  std::size_t depth_ = 0;
  const std::vector<NonFiniteNumber>& non_finite_;
  std::size_t numbers_ = 0;
  std::size_t next_stand_in_ = 0;
};

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                 kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(buf, 6);
}

bool needs_escape(unsigned char b) { return b < 0x20 || b >= 0x7F || b == '"' || b == '\\'; }

void append_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Exact length of a string literal as write_json_string writes it (valid
// UTF-8 assumed; invalid text throws later anyway).
std::size_t escaped_size(std::string_view s) {
  std::size_t n = 2;
  for (unsigned char b : s) {
    if (b >= 0x20 && b < 0x7F) {
      n += (b == '"' || b == '\\') ? 2 : 1;
    } else if (b < 0x20) {
      n += (b == '\n' || b == '\r' || b == '\t' || b == '\b' || b == '\f') ? 2 : 6;
    } else if (b >= 0xF0) {
      n += 12;
    } else if (b >= 0xC0 || b == 0x7F) {
      n += 6;
    }
  }
  return n;
}

// Close upper estimate of the written size. Graph files run to hundreds of
// MB; growing the output by doubling copies it several times over, so the
// writer reserves once up front.
std::size_t estimate_size(const Json& j, Layout layout, std::size_t level) {
  if (level > kMaxDepth) throw JsonError("nesting too deep");
  const std::size_t item_overhead = layout == Layout::Indented ? 2 * (level + 1) + 2 : 2;
  switch (j.type()) {
    case Json::value_t::string:
      return escaped_size(j.get_ref<const Json::string_t&>());
    case Json::value_t::array: {
      std::size_t n = 2 + 2 * level + 1;
      for (const auto& item : j.get_ref<const Json::array_t&>()) {
        n += item_overhead + estimate_size(item, layout, level + 1);
      }
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2 + 2 * level + 1;
      for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
        n += item_overhead + 2 + escaped_size(key) + estimate_size(value, layout, level + 1);
      }
      return n;
    }
    default:
      return 24;
  }
}

void write_value(std::string& out, const Json& j, Layout layout, int level) {
  if (static_cast<std::size_t>(level) > kMaxDepth) throw JsonError("nesting too deep");
  switch (j.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += j.get_ref<const Json::boolean_t&>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_int(out, j.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      append_int(out, j.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::number_float:
      out += float_repr(j.get_ref<const Json::number_float_t&>());
      return;
    case Json::value_t::string:
      write_json_string(out, j.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::array: {
      const auto& arr = j.get_ref<const Json::array_t&>();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : arr) {
        if (layout == Layout::Indented) {
          out += first ? "\n" : ",\n";
          append_indent(out, level + 1);
        } else if (!first) {
          out += ", ";
        }
        first = false;
        write_value(out, item, layout, level + 1);
      }
      if (layout == Layout::Indented) {
        out += '\n';
        append_indent(out, level);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      const auto& obj = j.get_ref<const Json::object_t&>();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, value] : obj) {
        if (layout == Layout::Indented) {
          out += first ? "\n" : ",\n";
          append_indent(out, level + 1);
        } else if (!first) {
          out += ", ";
        }
        first = false;
        write_json_string(out, key);
        out += ": ";
        write_value(out, value, layout, level + 1);
      }
      if (layout == Layout::Indented) {
        out += '\n';
        append_indent(out, level);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw JsonError("value has no JSON text form");
  }
}

}  // namespace

Json parse_json(std::string_view text, bool allow_bom, NonFinite non_finite) {
  if (text.starts_with(kBom)) {
    if (!allow_bom) throw JsonError("unexpected byte-order mark");
    text.remove_prefix(kBom.size());
    // Only one mark is skipped; nlohmann would silently eat a second one.
    if (text.starts_with(kBom)) throw JsonError("unexpected byte-order mark");
  }
  if (!is_valid_utf8(text)) throw Utf8Error("text is not valid UTF-8");
  // nlohmann has no switch for these numbers: they go in as stand-ins.
  std::vector<NonFiniteNumber> stood_in;
  std::string with_stand_ins;
  if (non_finite == NonFinite::Accept) {
    with_stand_ins = stand_in_non_finite(text, stood_in);
    if (!stood_in.empty()) text = with_stand_ins;
  }
  Json result;
  StrictSax sax(result, stood_in);
  try {
    Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(e.what());
  }
  return result;
}

void write_json_string(std::string& out, std::string_view s) {
  out += '"';
  const char* data = s.data();
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    // Copy the longest run that needs no escape in one append.
    std::int32_t run = i;
    while (run < n && !needs_escape(static_cast<unsigned char>(data[run]))) ++run;
    if (run > i) {
      out.append(data + i, static_cast<std::size_t>(run - i));
      i = run;
      if (i >= n) break;
    }
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: append_u_escape(out, b);
      }
      continue;
    }
    UChar32 c;
    U8_NEXT(data, i, n, c);
    if (c < 0) throw JsonError("text to write is not valid UTF-8");
    if (c >= 0x10000) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, static_cast<unsigned>(c));
    }
  }
  out += '"';
}

std::string float_repr(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos)) {
    if (ch != '.') digits += ch;
  }
  int exp = 0;
  std::string_view exptext = sci.substr(epos + 1);
  if (exptext.front() == '+') exptext.remove_prefix(1);
  std::from_chars(exptext.data(), exptext.data() + exptext.size(), exp);

  const int nd = static_cast<int>(digits.size());
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else if (nd <= exp + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp + 1 - nd), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exp + 1));
    }
    return out;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  const int mag = exp < 0 ? -exp : exp;
  if (mag < 10) out += '0';
  append_int(out, mag);
  return out;
}

void write_json(std::string& out, const Json& j, Layout layout) {
  if (j.is_structured()) out.reserve(out.size() + estimate_size(j, layout, 0));
  write_value(out, j, layout, 0);
}

std::string dump_json(const Json& j, Layout layout) {
  std::string out;
  write_json(out, j, layout);
  return out;
}

}  // namespace korvane
