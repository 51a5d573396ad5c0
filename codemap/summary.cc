/*
 * Builds the one-line summary of a file: a lead sentence from a leading doc comment, else from
 * korvane::first_long_line, else from words of the path, then a sentence counting and naming
 * definitions found by per-extension regexes. doc_lead and collect_names compare the extension
 * exactly, so any other extension gets only a lead. Names keeps the first five distinct names in
 * match order and ends each regex scan once it is full. Every length cut goes through
 * korvane::cp_prefix, so each limit counts code points.
 */
#include "codemap/summary.h"

#include "common/file_node_rules.h"
#include "common/regex.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace codemap {

using korvane::Match;
using korvane::Regex;

namespace {

constexpr std::size_t kSummaryChars = 250;
// Collection stops at five names and only four are printed, but the printed count is the collected
// one, so six functions read "Contains 5 functions/classes: a, b, c, d, ...".
constexpr std::size_t kMaxNames = 5;
constexpr std::size_t kShownNames = 4;

std::string squeeze_ws(std::string_view s) {
  return korvane::join(korvane::split_ws(s), " ");
}

std::string cut(std::string_view s, std::size_t n) { return std::string(korvane::cp_prefix(s, n)); }

bool is_ts_family(std::string_view ext) {
  return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx";
}

std::string doc_lead(std::string_view content, std::string_view ext) {
  if (ext == ".py") {
    // Without a multiline flag ^ matches only at the start, so the docstring must open the file
    // and a shebang before it defeats it. The body must be 8 to 200 characters with no quote of
    // either kind, so "Short" falls back to the first line.
    static const Regex py_doc(R"re(^\s*(?:\'\'\'|""")([^\'\"]{8,200}?)(?:\'\'\'|"""))re",
                              korvane::kDotAll);
    if (auto m = py_doc.search(content)) return cut(squeeze_ws(*m->group(1)), korvane::kSummaryLeadChars);
    return {};
  }
  if (is_ts_family(ext)) {
    static const Regex ts_doc(R"re(\s*/\*\*?\s*(.*?)\*/)re", korvane::kDotAll);
    if (auto m = ts_doc.match(content)) {
      std::string body(*m->group(1));
      body.erase(std::remove(body.begin(), body.end(), '*'), body.end());
      return cut(squeeze_ws(body), korvane::kSummaryLeadChars);
    }
  }
  return {};
}

class Names {
 public:
  bool full() const { return names_.size() >= kMaxNames; }
  void add(std::string_view name) {
    if (full()) return;
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) return;
    names_.emplace_back(name);
  }
  // Takes every match of re until five names are held.
  void take_all(const Regex& re, std::string_view content, bool skip_private) {
    if (full()) return;
    // Returning false from the callback ends the scan as soon as the fifth name is held.
    re.for_each(content, [&](const Match& m) {
      auto g = m.group(1);
      std::string_view name = g ? *g : m.group(2).value_or(std::string_view{});
      if (!(skip_private && name.starts_with('_'))) add(name);
      return !full();
    });
  }
  const std::vector<std::string>& list() const { return names_; }

 private:
  std::vector<std::string> names_;
};

std::vector<std::string> collect_names(std::string_view content, std::string_view ext) {
  Names names;
  if (ext == ".py") {
    // Multiline ^ counts only column-0 definitions, so methods are left out.
    static const Regex n1(R"re(^(?:async\s+)?def\s+([A-Za-z_]\w*)|^class\s+([A-Za-z_]\w*))re",
                          korvane::kMultiline);
    names.take_all(n1, content, true);
  } else if (is_ts_family(ext)) {
    static const Regex n2(
        R"re((?:export\s+)?(?:async\s+)?function\s+([A-Za-z_]\w*)|(?:export\s+)?class\s+([A-Za-z_]\w*))re",
        korvane::kMultiline);
    names.take_all(n2, content, false);
  } else if (ext == ".cs") {
    static const Regex n3(R"re((?:class|interface|enum|struct|record)\s+([A-Za-z_]\w*))re");
    names.take_all(n3, content, false);
  } else if (ext == ".xaml") {
    static const Regex n4(R"re(x:Class="[\w.]*\.([A-Za-z_]\w*)")re");
    static const Regex n5(R"re(x:Name="([A-Za-z_]\w*)")re");
    if (auto m = n4.search(content)) names.add(*m->group(1));
    names.take_all(n5, content, false);
  }
  return names.list();
}

std::string domain_of(std::string_view path) {
  static const Regex sep(R"re([/\\])re");
  static const Regex final_ext(R"re(\.\w+$)re");
  // Each entry is matched against the whole lower-cased piece, extension included, so "index.ts"
  // is kept while "Src" is dropped.
  static const std::array<std::string_view, 6> generic = {"src", "lib", "app", "pkg", "main", "index"};

  std::vector<std::string_view> parts;
  for (std::string_view piece : sep.split(path)) {
    if (!piece.empty() && piece != ".") parts.push_back(piece);
  }
  std::vector<std::string_view> domain_parts;
  for (std::string_view piece : parts) {
    std::string lowered = korvane::to_lower(piece);
    if (std::find(generic.begin(), generic.end(), lowered) == generic.end()) {
      domain_parts.push_back(piece);
    }
  }
  std::string domain;
  if (!domain_parts.empty()) {
    // Keeps the last two remaining pieces: app/user_profile/edit-form.tsx drops app, joins to
    // "user profile edit form.tsx", and the extension strip below leaves "user profile edit form".
    std::size_t from = domain_parts.size() >= 2 ? domain_parts.size() - 2 : 0;
    std::vector<std::string_view> tail(domain_parts.begin() + from, domain_parts.end());
    domain = korvane::join(tail, " ");
    std::replace(domain.begin(), domain.end(), '_', ' ');
    std::replace(domain.begin(), domain.end(), '-', ' ');
  } else if (!parts.empty()) {
    domain = std::string(parts.back());
  }
  domain = final_ext.sub(domain, "");
  return std::string(korvane::strip(domain));
}

}  // namespace

std::string _make_summary(std::string_view content, std::string_view path, std::string_view ext) {
  std::string lead = doc_lead(content, ext);
  if (lead.empty()) lead = korvane::first_long_line(content);
  std::vector<std::string> names = collect_names(content, ext);

  std::vector<std::string> sentences;
  if (!lead.empty()) {
    sentences.push_back(std::string(korvane::rstrip_chars(lead, ".")) + ".");
  } else {
    std::string domain = domain_of(path);
    if (!domain.empty()) sentences.push_back("Handles " + domain + ".");
  }
  if (!names.empty()) {
    std::string label = names.size() == 1 ? "function" : "functions/classes";
    std::vector<std::string> shown(names.begin(),
                                   names.begin() + std::min(names.size(), kShownNames));
    std::string listed = korvane::join(shown, ", ");
    if (names.size() > kShownNames) listed += ", ...";
    sentences.push_back("Contains " + std::to_string(names.size()) + " " + label + ": " + listed +
                        ".");
  }
  return cut(korvane::join(sentences, " "), kSummaryChars);
}

}  // namespace codemap
