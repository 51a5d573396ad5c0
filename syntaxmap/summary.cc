/*
 * Builds a one- or two-sentence summary of a file from its text, path and extension. The first
 * sentence is a description: a leading Python docstring, or a leading block comment for the
 * TypeScript/JavaScript extensions, else the first long line. Only when that is empty does the
 * path give a "Handles ..." sentence. The second sentence names the first declared functions and
 * classes. The sentences are joined with one blank and cut to 250 code points.
 */
#include "syntaxmap/summary.h"

#include "common/file_node_rules.h"
#include "common/regex.h"
#include "common/text.h"

#include <algorithm>
#include <vector>

namespace syntaxmap {

namespace {

using korvane::Regex;

// The final cut is counted in code points, not bytes, because head uses cp_prefix.
constexpr std::size_t kSummaryChars = 250;
// This cap stops name collection, and reaching it also triggers the trailing ", ..." in
// _make_summary.
constexpr std::size_t kMaxNames = 5;

bool is_ts_family(std::string_view ext) {
  return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx";
}

// Splitting on white space and joining with one blank collapses inner runs and drops leading and
// trailing white space.
std::string collapse_ws(std::string_view s) { return korvane::join(korvane::split_ws(s), " "); }

std::string head(std::string_view s, std::size_t n) { return std::string(korvane::cp_prefix(s, n)); }

// A docstring only counts at the very start of the text (after white space)
// and only when it holds no quote character at all.
std::string python_docstring(std::string_view content) {
  // The body must be 8 to 200 non-quote characters, and the closing triple quote may differ from
  // the opening one. Without multiline mode "^" holds only at the start of the text, so a shebang
  // or any code before the docstring defeats it.
  static const Regex docstring(R"re(^\s*(?:\'\'\'|""")([^\'\"]{8,200}?)(?:\'\'\'|"""))re",
                               korvane::kDotAll);
  auto m = docstring.search(content);
  if (!m) return {};
  return head(collapse_ws(*m->group(1)), korvane::kSummaryLeadChars);
}

// The first block comment, when the text starts with it (after white space).
std::string leading_block_comment(std::string_view content) {
  static const Regex comment(R"re(\s*/\*\*?\s*(.*?)\*/)re", korvane::kDotAll);
  auto m = comment.match(content);
  if (!m) return {};
  std::string body(*m->group(1));
  // Every star goes, both the leading stars of continuation lines and stars inside words, so " *
  // Cart *state*" becomes "Cart state".
  std::erase(body, '*');
  return head(collapse_ws(body), korvane::kSummaryLeadChars);
}

std::string description(std::string_view content, std::string_view ext) {
  std::string desc;
  if (ext == ".py") {
    desc = python_docstring(content);
  } else if (is_ts_family(ext)) {
    desc = leading_block_comment(content);
  }
  if (korvane::strip(desc).empty()) desc = korvane::first_long_line(content);
  return desc;
}

// Declared names in text order, without repeats, at most five.
std::vector<std::string> declared_names(std::string_view content, std::string_view ext) {
  // With multiline "^" only definitions starting at column 0 match, so indented methods and nested
  // functions are not counted.
  static const Regex py_defs(R"re(^(?:async\s+)?def\s+([A-Za-z_]\w*)|^class\s+([A-Za-z_]\w*))re",
                             korvane::kMultiline);
  // No anchors and no word boundaries: definitions inside comments, strings
  // and nested scopes count too.
  static const Regex ts_defs(
      R"re((?:export\s+)?(?:async\s+)?function\s+([A-Za-z_]\w*)|(?:export\s+)?class\s+([A-Za-z_]\w*))re",
      korvane::kMultiline);
  const bool python = ext == ".py";
  const Regex* re = python ? &py_defs : is_ts_family(ext) ? &ts_defs : nullptr;
  std::vector<std::string> names;
  if (re == nullptr) return names;
  // A false return ends the scan. That happens only once the fifth distinct name is stored, so a
  // file with six distinct names still reports five.
  re->for_each(content, [&](const korvane::Match& m) {
    // Group 1 is a function name and group 2 a class name; a match fills one of them.
    std::string name(m.group(1) ? *m.group(1) : m.group(2).value_or(""));
    if (name.empty()) return true;
    // Leading-underscore names are skipped only for Python; a TypeScript name such as _x is kept.
    if (python && name.starts_with("_")) return true;
    // A repeated name, such as a second "def one", is skipped without using up one of the five
    // slots.
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    names.push_back(std::move(name));
    return names.size() < kMaxNames;
  });
  return names;
}

bool ignored_part(std::string_view part) {
  static const char* const kIgnored[] = {"src", "lib", "app", "pkg", "main", "index"};
  // The comparison is case-insensitive, so "Src" and "INDEX" are ignored as well.
  const std::string lower = korvane::to_lower(part);
  return std::any_of(std::begin(kIgnored), std::end(kIgnored),
                     [&](const char* w) { return lower == w; });
}

// The last two meaningful parts of the path, for the "Handles" sentence.
std::string domain(std::string_view path) {
  static const Regex separators(R"re([/\\])re");
  static const Regex final_extension(R"re(\.\w+$)re");
  std::vector<std::string_view> parts;
  for (std::string_view p : separators.split(path)) {
    // Empty parts from leading, doubled or trailing separators are dropped, and so are "." parts.
    // ".." is kept, so "../x.py" gives ".. x".
    if (!p.empty() && p != ".") parts.push_back(p);
  }
  std::vector<std::string_view> meaningful;
  for (std::string_view p : parts) {
    if (!ignored_part(p)) meaningful.push_back(p);
  }
  std::string d;
  if (!meaningful.empty()) {
    // Example: "config/app-settings.json" keeps both parts and joins them to "config
    // app-settings.json". The replacements and the extension cut below then give "config app
    // settings".
    const std::size_t from = meaningful.size() >= 2 ? meaningful.size() - 2 : 0;
    d = korvane::join(std::vector<std::string_view>(meaningful.begin() + from, meaningful.end()),
                      " ");
    std::replace(d.begin(), d.end(), '_', ' ');
    std::replace(d.begin(), d.end(), '-', ' ');
  } else if (!parts.empty()) {
    // When every part is ignored, the last raw part is used with its case, underscores and hyphens
    // unchanged: "Src/App/Main" gives "Main".
    d = std::string(parts.back());
  }
  // Only the last extension goes, so "user.service.ts" leaves "user.service". An empty path yields
  // an empty string, and then no sentence.
  return std::string(korvane::strip(final_extension.sub(d, "")));
}

}  // namespace

std::string _make_summary(std::string_view content, std::string_view path, std::string_view ext) {
  std::vector<std::string> sentences;
  const std::string desc = description(content, ext);
  if (!desc.empty()) {
    // Trailing dots are stripped before one dot is added, so "Loading things now..." ends with a
    // single dot.
    sentences.push_back(std::string(korvane::rstrip_chars(desc, ".")) + ".");
  } else if (std::string d = domain(path); !d.empty()) {
    sentences.push_back("Handles " + d + ".");
  }
  const std::vector<std::string> names = declared_names(content, ext);
  if (!names.empty()) {
    std::string s = "Contains " + std::to_string(names.size()) + " ";
    // One name takes the singular word whatever its kind; two or more take "functions/classes".
    s += names.size() == 1 ? "function" : "functions/classes";
    s += ": ";
    // At most four names are printed; a fifth, when collected, is replaced by the ellipsis below.
    const std::size_t shown = std::min<std::size_t>(names.size(), 4);
    s += korvane::join(std::vector<std::string>(names.begin(), names.begin() + shown), ", ");
    // Exactly five means the cap was hit, so the ellipsis follows even when the file declares only
    // five. With the closing dot this ends as ", ....".
    if (names.size() == kMaxNames) s += ", ...";
    s += ".";
    sentences.push_back(std::move(s));
  }
  return head(korvane::join(sentences, " "), kSummaryChars);
}

}  // namespace syntaxmap
