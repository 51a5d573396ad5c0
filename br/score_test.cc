#include "br/score.h"

#include <gtest/gtest.h>

namespace br {
namespace {

using korvane::Json;

std::int64_t score(const Json& node, const std::string& query) {
  return score_node(node, tokenize_query(query), query);
}

TEST(ScoreNode, WorkedExamples) {
  const std::string q1 = "Fix the checkout button status on the payment page";
  ASSERT_EQ(tokenize_query(q1),
            (std::vector<std::string>{"checkout", "button", "status", "payment", "page"}));
  Json card = {{"id", "src/components/features/checkout/PaymentStatusCard.tsx"},
               {"ext", ".tsx"},
               {"keywords", {"payment", "status", "card"}},
               {"summary", "Shows the payment status of an order"},
               {"kind", "file"}};
  EXPECT_EQ(score(card, q1), 42);

  const std::string q2 = "POST /api/invoice/create returns 500";
  Json create = {{"id", "src/api/invoice/create.ts"},
                 {"ext", ".ts"},
                 {"keywords", {"invoice", "create", "post"}}};
  EXPECT_EQ(score(create, q2), 36);
}

TEST(ScoreNode, EdgeRows) {
  struct Case {
    Json node;
    std::string query;
    std::int64_t score;
  } cases[] = {
      {Json::object(), "", 1},
      {{{"id", "src/router.ts"}}, "explain the router", 4},
      {{{"id", "docs/setup.MD"}, {"ext", ".MD"}}, "update the setup docs", -1},
      {{{"id", "src/orders/OrderList.tsx"}, {"ext", ".tsx"}}, "Why is the order list slow", 14},
      {{{"id", "src/orders/OrderList.tsx"}, {"ext", ".tsx"}, {"kind", "symbol"},
        {"confidence", "high"}},
       "Why is the order list slow", 19},
      {{{"id", "src/orders/OrderList.tsx"}, {"ext", ".tsx"}, {"kind", "file"},
        {"confidence", "high"}},
       "Why is the order list slow", 14},
      {{{"id", "src/routes.ts"}, {"ext", ".ts"}, {"keywords", {"get", "routes"}}},
       "GET /api returns 404", 8},
      {{{"id", "src/components/ui/Button.tsx"}, {"ext", ".tsx"}, {"keywords", {"button"}}},
       "Add a button to the checkout page", 7},
      {{{"id", "src/components/ui/Button.tsx"}, {"ext", ".tsx"}, {"keywords", {"button"}}},
       "Add a shared button to the checkout page", 9},
      {{{"id", "node_modules/lib/index.js"}, {"ext", ".js"}},
       "Add a button to the checkout page", -4},
      // A top-level venv is not a dependency folder; "site-packages/" counts
      // at the start. "general" by "code" (1) plus ".py" (4).
      {{{"id", "venv/lib/x.py"}, {"ext", ".py"}}, "", 5},
      {{{"id", "site-packages/x.py"}, {"ext", ".py"}}, "", -5},
      // "/pages/": +2 from the folder rule, -3 under a button-status query.
      // edit by ui_surface 3, ".tsx" 4, "/pages/" 2, UI surface 4,
      // "list" in the path 3, list-like path -3; id matches none of the terms.
      {{{"id", "src/pages/home/list.tsx"}, {"ext", ".tsx"}}, "fix button status", 13},
      // A segment found only in the path counts; the method needs a keyword.
      // id 3, segment in the path 4, debug by logic 4, ".ts" 4, "/api/" 2.
      {{{"id", "src/api/users.ts"}, {"ext", ".ts"}}, "GET /users", 17},
      {{{"id", "src/api/users.ts"}, {"ext", ".ts"}, {"keywords", {"get"}}}, "GET /users", 22},
      // Keywords with capitals match neither a segment nor the method.
      {{{"id", "src/x.ts"}, {"ext", ".ts"}, {"keywords", {"GET", "Users"}}}, "GET /users", 10},
      // Null keywords and summary read as none.
      {{{"id", "src/a.ts"}, {"ext", ".ts"}, {"keywords", nullptr}, {"summary", nullptr}}, "", 5},
      // A non-text id is scored by its text form.
      {{{"id", nullptr}, {"ext", ".ts"}}, "none", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(score(c.node, c.query), c.score) << c.node.dump() << " / " << c.query;
}

TEST(ScoreNode, TypeErrors) {
  const std::string q = "anything";
  EXPECT_THROW(score(Json::array(), q), GraphTypeError);
  EXPECT_THROW(score(Json{{"keywords", "button"}}, q), GraphTypeError);
  EXPECT_THROW(score(Json{{"keywords", {"a", 1}}}, q), GraphTypeError);
  EXPECT_THROW(score(Json{{"summary", 3}}, q), GraphTypeError);
  // Odd kinds and confidences are simply not equal to "symbol" and "high".
  EXPECT_EQ(score(Json{{"kind", 1}, {"confidence", nullptr}}, ""), 1);
}

}  // namespace
}  // namespace br
