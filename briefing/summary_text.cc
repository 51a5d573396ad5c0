// The two text renderings of a structured-summary record: the multi-line
// expansion shown under each relevant file, and the one-line condensation.
//
// Records come from another component and may hold fields of an unexpected
// JSON type; such a field reads as absent rather than failing the whole
// briefing. Where a list is expected a text still counts as the list of its
// characters, as the record format has always allowed.
#include <optional>
#include <string>
#include <vector>

#include "briefing/briefing.h"
#include "briefing/entry.h"
#include "common/pyvalue.h"
#include "common/text.h"

namespace briefing {

namespace {

bool present(const Json* v) { return v != nullptr && korvane::truthy(*v); }

// A value put into a line: text unchanged, an integer in decimal digits.
// Any other kind reads as absent.
std::optional<std::string> text_form(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (is_integer(j)) return korvane::py_str(j);
  return std::nullopt;
}

// The text forms of the first n items of a list, or the first n characters
// of a text; items of another kind are skipped after the cut, so they still
// use up a place. nullopt when the value is neither a list nor a text.
std::optional<std::vector<std::string>> first_items(const Json& v, std::size_t n) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size() && i < n; ++i) {
      if (auto t = text_form(v[i])) out.push_back(std::move(*t));
    }
    return out;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t pos = 0;
    while (pos < s.size() && out.size() < n) {
      const std::size_t start = pos;
      korvane::cp_next(s, pos);
      out.emplace_back(s.substr(start, pos - start));
    }
    return out;
  }
  return std::nullopt;
}

// All items of a list, joined with ", ".
std::string join_all(const Json& list) {
  return korvane::join(*first_items(list, list.size()), ", ");
}

std::optional<std::string> description_part(const Json& summary) {
  const Json* d = field(summary, "description");
  if (d == nullptr || !d->is_string()) return std::nullopt;
  std::string text(korvane::strip(d->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  // Only a full stop counts: "Done!" becomes "Done!."
  if (text.back() != '.') text += '.';
  return text;
}

// A function entry or class entry that is not a map reads as one without
// fields.
const Json& entry_or_empty(const Json& v) { return v.is_object() ? v : empty_object(); }

// The parameter text: a list joined with ", ", a text or integer as it is.
std::string params_text(const Json& entry) {
  const Json* p = field(entry, "params");
  if (p == nullptr) return "";
  if (p->is_array()) return join_all(*p);
  return text_form(*p).value_or("");
}

// " -> <returns>" when the return type is present and of a usable kind.
std::string returns_suffix(const Json& entry) {
  const Json* r = field(entry, "returns");
  if (!present(r)) return "";
  auto t = text_form(*r);
  return t ? " -> " + *t : "";
}

// Internal calls first, then external ones. Two lists are joined, and two
// texts are joined into one text whose characters are the items; a field of
// any other kind (or a text beside a list) reads as absent.
std::vector<std::string> combined_calls(const Json& entry, std::size_t n) {
  const Json* in = field(entry, "calls_internal");
  const Json* ex = field(entry, "calls_external");
  const Json* a = present(in) ? in : nullptr;
  const Json* b = present(ex) ? ex : nullptr;
  if (a && b && a->is_string() && b->is_string()) {
    return *first_items(Json(a->get<std::string>() + b->get<std::string>()), n);
  }
  if (a && !a->is_array()) a = nullptr;
  if (b && !b->is_array()) b = nullptr;
  Json all = Json::array();
  if (a) all.insert(all.end(), a->begin(), a->end());
  if (b) all.insert(all.end(), b->begin(), b->end());
  return *first_items(all, n);
}

void add_functions(const Json& summary, std::vector<std::string>& lines) {
  const Json* fns = field(summary, "functions");
  if (fns == nullptr || !fns->is_object() || fns->empty()) return;
  lines.emplace_back("Functions:");
  std::size_t taken = 0;
  for (const auto& [name, value] : fns->items()) {
    if (taken++ == 8) break;
    if (name.empty()) continue;
    const Json& entry = entry_or_empty(value);
    std::string sig = present(field(entry, "async")) ? "  async " : "  ";
    sig += name + "(" + params_text(entry) + ")" + returns_suffix(entry);
    lines.push_back(std::move(sig));

    std::vector<std::string> details;
    const auto calls = combined_calls(entry, 6);
    if (!calls.empty()) details.push_back("calls: " + korvane::join(calls, ", "));
    const Json* decorators = field(entry, "decorators");
    if (present(decorators)) {
      if (auto items = first_items(*decorators, 3)) {
        details.push_back("decorators: " + korvane::join(*items, ", "));
      }
    }
    if (!details.empty()) lines.push_back("    " + korvane::join(details, " | "));
  }
}

// "(bases)" when the class's bases are present: a list joined with ", ", a
// text, or a non-zero integer.
std::string bases_part(const Json& entry) {
  const Json* b = field(entry, "bases");
  if (!present(b)) return "";
  std::string text;
  if (b->is_array()) {
    text = join_all(*b);
  } else if (auto t = text_form(*b)) {
    text = *t;
  }
  return text.empty() ? "" : "(" + text + ")";
}

void add_classes(const Json& summary, std::vector<std::string>& lines) {
  const Json* classes = field(summary, "classes");
  if (classes == nullptr || !classes->is_object() || classes->empty()) return;
  std::vector<std::string> labels;
  for (const auto& [name, value] : classes->items()) {
    if (labels.size() == 5) break;
    const Json& entry = entry_or_empty(value);
    // A class with the empty name is not skipped: it gives an empty label.
    std::string label = name + bases_part(entry);
    const Json* methods = field(entry, "methods");
    if (present(methods) && methods->is_array()) {
      label += " [" + korvane::join(*first_items(*methods, 4), ", ") + "]";
    }
    labels.push_back(std::move(label));
  }
  lines.push_back("Classes: " + korvane::join(labels, ", "));
}

std::optional<std::string> variable_part(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (!item.is_object()) return std::nullopt;
  const Json* name = field(item, "name");
  if (!present(name)) return std::nullopt;
  auto name_text = text_form(*name);
  if (!name_text) return std::nullopt;
  const Json* used_by = field(item, "used_by");
  if (present(used_by)) {
    if (auto users = first_items(*used_by, 3)) {
      return *name_text + " (used by: " + korvane::join(*users, ", ") + ")";
    }
  }
  return name_text;
}

void add_variables(const Json& summary, std::vector<std::string>& lines) {
  const Json* vars = field(summary, "variables");
  if (!present(vars)) return;
  std::vector<std::string> parts;
  if (vars->is_string()) {
    // A text counts as the list of its characters, each one a name.
    parts = *first_items(*vars, 6);
  } else if (vars->is_array()) {
    for (std::size_t i = 0; i < vars->size() && i < 6; ++i) {
      if (auto part = variable_part((*vars)[i])) parts.push_back(std::move(*part));
    }
  }
  if (!parts.empty()) lines.push_back("Vars: " + korvane::join(parts, ", "));
}

void add_call_graph(const Json& summary, std::vector<std::string>& lines) {
  const Json* graph = field(summary, "internal_graph");
  if (!present(graph) || !graph->is_array()) return;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < graph->size() && i < 6; ++i) {
    const Json& item = (*graph)[i];
    const Json* from = field(item, "from");
    const Json* to = field(item, "to");
    if (!present(from) || !present(to)) continue;
    auto f = text_form(*from);
    auto t = text_form(*to);
    if (f && t) parts.push_back(*f + "->" + *t);
  }
  if (!parts.empty()) lines.push_back("Call graph: " + korvane::join(parts, ", "));
}

void add_imports(const Json& summary, std::vector<std::string>& lines) {
  const Json* imports = field(summary, "imports");
  if (!present(imports) || !imports->is_array()) return;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < imports->size() && i < 5; ++i) {
    const Json& item = (*imports)[i];
    const Json* module = field(item, "module");
    if (!present(module)) continue;
    auto m = text_form(*module);
    if (!m) continue;
    const Json* names = field(item, "names");
    std::optional<std::vector<std::string>> shown;
    if (present(names)) shown = first_items(*names, 4);
    parts.push_back(shown ? *m + "(" + korvane::join(*shown, ", ") + ")" : *m);
  }
  if (!parts.empty()) lines.push_back("Imports: " + korvane::join(parts, ", "));
}

}  // namespace

std::string expand_summary(const Json& summary) {
  if (!summary.is_object() || summary.empty()) return "";
  std::vector<std::string> lines;
  if (auto d = description_part(summary)) lines.push_back(std::move(*d));
  add_functions(summary, lines);
  add_classes(summary, lines);
  add_variables(summary, lines);
  add_call_graph(summary, lines);
  add_imports(summary, lines);
  return korvane::join(lines, "\n");
}

std::string condense_summary(const Json& summary) {
  if (!summary.is_object() || summary.empty()) return "";
  std::vector<std::string> parts;
  if (auto d = description_part(summary)) parts.push_back(std::move(*d));
  const Json* fns = field(summary, "functions");
  if (fns != nullptr && fns->is_object() && !fns->empty()) {
    std::vector<std::string> sigs;
    std::size_t taken = 0;
    for (const auto& [name, value] : fns->items()) {
      if (taken++ == 5) break;
      if (name.empty()) continue;
      const Json& entry = entry_or_empty(value);
      sigs.push_back(name + "(" + params_text(entry) + ")" + returns_suffix(entry));
    }
    if (!sigs.empty()) parts.push_back("Functions: " + korvane::join(sigs, ", "));
  }
  const std::string text = korvane::join(parts, " | ");
  return std::string(korvane::cp_prefix(text, 300));
}

}  // namespace briefing
