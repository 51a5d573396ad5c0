/*
 * Reads a free-text query. tokenize_query turns it into unique lowercase search terms,
 * extract_route pulls out an HTTP method and path segments, classify_intent names a task kind, and
 * score_text counts how many terms a text contains. Matching is case-insensitive because the text
 * is lowered first.
 */
#include "br/query.h"

#include "common/regex.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace br {

namespace {

// Filler and generic request words; "api" is here too, matching its removal from route segments.
constexpr std::array<std::string_view, 33> kStopWords = {
    "a",      "an",     "the",   "to",       "for",         "with",      "from",
    "and",    "or",     "of",    "on",       "in",          "by",        "you",
    "your",   "can",    "could", "should",   "would",       "will",      "want",
    "need",   "please", "fix",   "update",   "make",        "show",      "differently",
    "different", "change", "do", "it",       "api"};

bool is_stop_word(std::string_view w) {
  return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end();
}

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const korvane::Regex& route_pattern() {
  static const korvane::Regex re(R"re(\b(GET|POST|PUT|DELETE|PATCH)\s+(/[\w/\-{}:]+))re",
                                 korvane::kIgnoreCase);
  return re;
}

// Looser than route_pattern: anything but white space may follow the "/".
const korvane::Regex& route_intent_pattern() {
  static const korvane::Regex re(R"re(\b(GET|POST|PUT|DELETE|PATCH)\s+/\S+)re",
                                 korvane::kIgnoreCase);
  return re;
}

struct IntentWords {
  std::string_view intent;
  std::vector<std::string_view> words;
};

const std::vector<IntentWords>& intent_lists() {
  static const std::vector<IntentWords> lists = {
      {"explain", {"why", "explain", "architecture", "dependency", "how does"}},
      {"debug",
       {"error", "bug", "crash", "failing", "fail", "broken", "stack trace", "500", "404",
        "returning", "throws", "exception"}},
      {"test", {"test", "unit test", "integration test", "coverage"}},
      {"refactor", {"refactor", "cleanup", "simplify", "restructure", "optimize"}},
      {"feature", {"add", "create", "implement", "build", "support"}},
      {"edit", {"fix", "update", "change", "edit", "modify", "patch"}},
  };
  return lists;
}

}  // namespace

std::vector<std::string> tokenize_query(std::string_view text) {
  const std::string lower = korvane::to_lower(text);
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  std::size_t i = 0;
  while (i < lower.size()) {
    // Any byte other than an ASCII letter, digit or underscore ends a token.
    if (!is_token_byte(lower[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < lower.size() && is_token_byte(lower[i])) ++i;
    std::string_view tok(lower.data() + start, i - start);
    // Tokens of one character and stop words are dropped, and the set keeps only the first of
    // repeated tokens, in query order: "Fix the API routes, routes!" gives just "routes".
    if (tok.size() < 2 || is_stop_word(tok)) continue;
    if (!taken.emplace(tok).second) continue;
    out.emplace_back(tok);
  }
  return out;
}

Route extract_route(std::string_view query) {
  Route r;
  auto m = route_pattern().search(query);
  if (!m) return r;
  r.method = korvane::to_upper(*m->group(1));
  std::string_view path = korvane::strip_chars(*m->group(2), "/");
  // For "GET /api/users/{id}" this gives method GET and segments "users" and "id": brackets and
  // colons are dropped from each piece, and "api" and empty pieces are skipped.
  for (std::string_view piece : korvane::split(path, "/")) {
    std::string cleaned;
    for (char c : piece)
      if (c != '{' && c != '}' && c != ':' && c != '<' && c != '>') cleaned += c;
    if (cleaned.empty()) continue;
    std::string lower = korvane::to_lower(cleaned);
    if (lower == "api") continue;
    r.segments.push_back(std::move(lower));
  }
  return r;
}

std::string classify_intent(std::string_view query) {
  // A method followed by a path wins before any word list, even when the path holds characters
  // route_pattern would not accept.
  if (route_intent_pattern().test(query)) return "debug";
  const std::string q = korvane::to_lower(query);
  // Lists are tried in order and words are found as substrings, so the first list with a hit wins:
  // "add a test" is "test", not "feature".
  for (const auto& list : intent_lists())
    for (std::string_view w : list.words)
      if (korvane::contains(q, w)) return std::string(list.intent);
  return "general";
}

std::int64_t score_text(std::string_view text, const std::vector<std::string>& terms) {
  const std::string lower = korvane::to_lower(text);
  std::int64_t n = 0;
  // Each term counts at most once however often it appears. Terms are matched against lowered
  // text, so a term with an uppercase letter never counts.
  for (const auto& t : terms)
    if (korvane::contains(lower, t)) ++n;
  return n;
}

}  // namespace br
