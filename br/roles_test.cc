/*
 * Table tests for role classification, the intent-by-role weights and the feature-word check,
 * pinning the case rules: the extension is compared exactly, paths are lower-cased, and feature
 * words are matched as given.
 */
#include "br/roles.h"

#include <gtest/gtest.h>

namespace br {
namespace {

TEST(NodeRole, Table) {
  // src/pages/a.test.tsx with .md is docs because the .md check runs before any path rule;
  // src/a.test.ts::helper is code because the suffix must end the id.
  struct Case {
    std::string path, ext, role;
  } cases[] = {
      {"docs/Guide.md", ".md", "docs"},
      {"docs/Guide.md", ".MD", "code"},
      {"README", ".md", "docs"},
      {"src/pages/a.test.tsx", ".md", "docs"},
      {"src/App.Test.TSX", ".tsx", "test"},
      {"src/app.test.js", ".js", "code"},
      {"src/app_test.py", ".py", "code"},
      {"src/__tests__/app.ts", ".ts", "code"},
      {"src/pages/tests/a.tsx", ".tsx", "test"},
      {"src/store/cart.ts", ".ts", "logic"},
      {"src/storefront/cart.ts", ".ts", "code"},
      {"src/components/ui/pages/x.tsx", ".tsx", "shared_ui"},
      {"src/pages/checkout.tsx::checkoutpage", ".tsx", "ui_surface"},
      {"src/a.test.ts::helper", ".ts", "code"},
      {"pages/home.tsx", ".tsx", "code"},
      {"src/pages/home.tsx", ".tsx", "ui_surface"},
      {"tests/util.ts", ".ts", "code"},
      {"src/Components/Features/x.ts", ".ts", "ui_surface"},
      {"app/api/route.ts", ".ts", "logic"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_role(c.path, c.ext), c.role) << c.path << c.ext;
}

TEST(IntentRoleWeight, Table) {
  // Debug with a capital falls to the general row, where logic weighs 2; an unknown role such as
  // readme weighs 0.
  struct Case {
    std::string intent, role;
    std::int64_t weight;
  } cases[] = {
      {"test", "test", 5},     {"explain", "docs", 2},   {"debug", "shared_ui", 0},
      {"feature", "readme", 0}, {"unknown", "docs", -1}, {"Debug", "logic", 2},
      {"feature", "logic", 4}, {"refactor", "code", 3},  {"edit", "docs", -2},
      {"general", "code", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(intent_role_weight(c.intent, c.role), c.weight) << c.intent << "/" << c.role;
}

TEST(QueryScopedToFeature, SubstringAndCaseSensitive) {
  // Matching is by substring, so border and reorder both contain order.
  EXPECT_TRUE(query_scoped_to_feature("fix the border colour"));
  EXPECT_TRUE(query_scoped_to_feature("reorder items"));
  EXPECT_FALSE(query_scoped_to_feature("Admin page"));
  EXPECT_TRUE(query_scoped_to_feature("admin page"));
  EXPECT_FALSE(query_scoped_to_feature(""));
}

}  // namespace
}  // namespace br
