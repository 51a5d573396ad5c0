// Query analysis: the terms, the HTTP route and the intent of a natural-
// language query, and the term counter that scoring applies to texts. All are
// pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace br {

// Distinct lower-case tokens of [a-z0-9_] with at least 2 characters, in order
// of first appearance, stop words left out.
std::vector<std::string> tokenize_query(std::string_view text);

struct Route {
  std::string method;                 // "" when the query names no route
  std::vector<std::string> segments;  // lower-cased, no "api", none empty
};
Route extract_route(std::string_view query);

// "explain", "debug", "test", "refactor", "feature", "edit" or "general".
std::string classify_intent(std::string_view query);

// Number of entries of `terms` that occur in the lower-cased text. Terms are
// not lower-cased, so one with an upper-case letter never counts.
std::int64_t score_text(std::string_view text, const std::vector<std::string>& terms);

}  // namespace br
