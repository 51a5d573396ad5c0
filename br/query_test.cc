/*
 * Table-driven tests for the query analysis functions; each row runs one input through one
 * function, compares the whole result and prints the input on failure.
 */
#include "br/query.h"

#include <gtest/gtest.h>

namespace br {
namespace {

using Strings = std::vector<std::string>;

// Stop words are dropped, repeats kept once, one-character tokens like "x" dropped, and a
// non-ASCII letter ends a token, so "café" gives "caf".
TEST(TokenizeQuery, Table) {
  struct Case {
    std::string text;
    Strings terms;
  } cases[] = {
      {"Why does POST /api/invoice/create return 500?",
       {"why", "does", "post", "invoice", "create", "return", "500"}},
      {"", {}},
      {"Can you fix it?", {}},
      {"user users user", {"user", "users"}},
      {"caf\u00e9 menu", {"caf", "menu"}},
      // Lower-casing the Kelvin sign gives an ASCII "k" before tokenizing.
      {"\u212Aey_map2 x", {"key_map2"}},
      {"Please update the API for Order_Items", {"order_items"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_query(c.text), c.terms) << c.text;
}

// Methods match in any case and come back upper-case. Only the first route counts. "api" segments
// are dropped, braces and colons stripped, and a query string cut off. "forget" is no method, and
// "GET /?debug=1" has an empty path, so neither yields a route.
TEST(ExtractRoute, Table) {
  struct Case {
    std::string query;
    std::string method;
    Strings segments;
  } cases[] = {
      {"POST /api/invoice/create", "POST", {"invoice", "create"}},
      {"get /API/Users/{userId}/orders", "GET", {"users", "userid", "orders"}},
      {"DELETE /items/:id?force=1", "DELETE", {"items", "id"}},
      {"GET /api", "GET", {}},
      {"forget /tmp/cache", "", {}},
      {"GET /?debug=1", "", {}},
      {"GET /users and POST /orders", "GET", {"users"}},
      {"Why does POST /api/invoice/create return 500?", "POST", {"invoice", "create"}},
      {"", "", {}},
      {"patch //a//<b>/", "PATCH", {"a"}},
      {"put /v1/{org}:x/", "PUT", {"v1", "orgx"}},
  };
  for (const auto& c : cases) {
    Route r = extract_route(c.query);
    EXPECT_EQ(r.method, c.method) << c.query;
    EXPECT_EQ(r.segments, c.segments) << c.query;
  }
}

// When a query fits several intents, these rows fix which one wins: "why is the checkout failing"
// is "explain", not "debug".
TEST(ClassifyIntent, Table) {
  struct Case {
    std::string query;
    std::string intent;
  } cases[] = {
      {"", "general"},
      {"GET /?debug=1", "debug"},
      {"GET /api", "debug"},
      {"Why does POST /api/invoice/create return 500?", "debug"},
      {"How does billing work", "explain"},
      {"address form validation", "feature"},
      {"why is the checkout failing", "explain"},
      {"add a unit test", "test"},
      {"debug the thing", "debug"},
      {"credit limits", "edit"},
      {"prefix handling", "edit"},
      {"rebuild", "feature"},
      {"takes 15000 ms", "debug"},
      {"Simplify the loader", "refactor"},
      {"list the files", "general"},
      {"forget /tmp/cache", "general"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_intent(c.query), c.intent) << c.query;
}

// Each list entry counts once, duplicates included, matching by substring: "log" counts in
// "login", and the empty term matches any text.
TEST(ScoreText, CountsEachEntryOnce) {
  EXPECT_EQ(score_text("Auth Login", {"auth", "log", "auth"}), 3);
  EXPECT_EQ(score_text("auth", {"Auth"}), 0);
  EXPECT_EQ(score_text("auth auth", {"auth"}), 1);
  EXPECT_EQ(score_text("anything", {""}), 1);
  EXPECT_EQ(score_text("", {}), 0);
}

}  // namespace
}  // namespace br
