#include "common/dom_json.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane {

namespace dom = simdjson::dom;

namespace {

// Nesting deeper than this is malformed for the general JSON reader; the
// stored values must follow the same rule.
constexpr std::size_t kMaxDepth = 1000;

}  // namespace

Json dom_to_json(const dom::element& e) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      Json::array_t list;
      for (dom::element item : dom::array(e)) list.push_back(dom_to_json(item));
      return Json(std::move(list));
    }
    case dom::element_type::OBJECT: {
      Json obj = Json::object();
      // operator[] keeps the first position of a repeated key and takes the
      // last value.
      for (const dom::key_value_pair& kv : dom::object(e)) obj[std::string(kv.key)] = dom_to_json(kv.value);
      return obj;
    }
    case dom::element_type::STRING:
      return Json(std::string(std::string_view(e)));
    case dom::element_type::INT64:
      return Json(std::int64_t(e));
    case dom::element_type::UINT64:
      return Json(std::uint64_t(e));
    case dom::element_type::DOUBLE:
      return Json(double(e));
    case dom::element_type::BOOL:
      return Json(bool(e));
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Json(nullptr);
}

namespace {

void append_indent(std::string& out, std::size_t level) { out.append(2 * level, ' '); }

// The indented text form of a parsed value at nesting `level`: the same bytes
// as the general writer gives for the value read by the general reader
// (dump_json(dom_to_json(e)) shifted to that level), without building the tree.
// `depth` is the value's depth in the whole document.
void write_element(std::string& out, const dom::element& e, std::size_t level, std::size_t depth) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      if (depth > kMaxDepth) throw TooDeep();
      bool first = true;
      out += '[';
      for (dom::element item : dom::array(e)) {
        out += first ? "\n" : ",\n";
        first = false;
        append_indent(out, level + 1);
        write_element(out, item, level + 1, depth + 1);
      }
      if (first) {
        out += ']';
        return;
      }
      out += '\n';
      append_indent(out, level);
      out += ']';
      return;
    }
    case dom::element_type::OBJECT: {
      if (depth > kMaxDepth) throw TooDeep();
      // A repeated key stands at its first position with its last value.
      std::vector<std::pair<std::string_view, dom::element>> members;
      std::unordered_map<std::string_view, std::size_t> position;
      for (const dom::key_value_pair& kv : dom::object(e)) {
        auto [it, fresh] = position.try_emplace(kv.key, members.size());
        if (fresh) {
          members.emplace_back(kv.key, kv.value);
        } else {
          members[it->second].second = kv.value;
        }
      }
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, value] : members) {
        out += first ? "\n" : ",\n";
        first = false;
        append_indent(out, level + 1);
        write_json_string(out, key);
        out += ": ";
        write_element(out, value, level + 1, depth + 1);
      }
      out += '\n';
      append_indent(out, level);
      out += '}';
      return;
    }
    case dom::element_type::STRING:
      write_json_string(out, std::string_view(e));
      return;
    case dom::element_type::INT64:
      append_int(out, std::int64_t(e));
      return;
    case dom::element_type::UINT64:
      append_int(out, std::uint64_t(e));
      return;
    case dom::element_type::DOUBLE:
      out += float_repr(double(e));
      return;
    case dom::element_type::BOOL:
      out += bool(e) ? "true" : "false";
      return;
    case dom::element_type::NULL_VALUE:
      out += "null";
      return;
  }
}

// Depth of a node record's values in the graph document: the top object,
// the node list, the record, then the value.
constexpr std::size_t kValueDepth = 4;
// Nesting level of a node record's values in the graph text form.
constexpr std::size_t kValueLevel = 3;

}  // namespace

TooDeep::TooDeep() : Error("nesting too deep") {}
TooDeep::~TooDeep() = default;

std::string element_text(const dom::element& e) {
  std::string out;
  write_element(out, e, kValueLevel, kValueDepth);
  return out;
}

}  // namespace korvane
