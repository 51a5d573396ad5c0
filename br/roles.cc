/*
 * Classifies a node by path and extension into one of six roles and weights each role by the
 * query's intent. node_role lower-cases the path and defers to node_role_lowered, which searches
 * one NeedleSet once and picks the role by priority. intent_role_weight looks the pair up in a
 * fixed table, and query_scoped_to_feature is a plain substring check.
 */
#include "br/roles.h"

#include "br/needles.h"
#include "common/text.h"

#include <array>

namespace br {

namespace {

bool any_in(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (korvane::contains(hay, n)) return true;
  return false;
}

// Column order of every weights row; reordering it changes every weight.
constexpr std::array<std::string_view, 6> kRoles = {"ui_surface", "logic", "shared_ui",
                                                    "code",       "docs",  "test"};

struct WeightRow {
  std::string_view intent;
  std::array<std::int64_t, 6> weights;  // in kRoles order
};

constexpr std::array<WeightRow, 7> kIntentRoleWeights = {{
    {"edit", {3, 3, 1, 2, -2, 1}},
    {"feature", {3, 4, 1, 2, -2, 1}},
    {"debug", {2, 4, 0, 2, -2, 2}},
    {"refactor", {2, 3, 1, 3, -2, 2}},
    {"test", {1, 2, 0, 1, -2, 5}},
    {"explain", {1, 2, 0, 1, 2, 0}},
    {"general", {2, 2, 0, 1, -1, 0}},
}};

}  // namespace

std::string_view node_role(std::string_view path, std::string_view ext) {
  if (ext == ".md") return "docs";
  return node_role_lowered(korvane::to_lower(path), ext);
}

std::string_view node_role_lowered(std::string_view p, std::string_view ext) {
  if (ext == ".md") return "docs";
  // Each group's needles, in one set searched once.
  enum : std::uint64_t { kTest = 0x3, kSharedUi = 0x4, kUiSurface = 0x78, kLogic = 0xF80 };
  // Needles are wrapped in slashes so only whole directory names match: src/storefront misses
  // /store/, and pages/ at the very start of a path has no leading slash.
  static const NeedleSet needles({"/test/", "/tests/", "/components/ui/", "/pages/",
                                  "/components/features/", "/views/", "/screens/", "/api/",
                                  "/services/", "/store/", "/hooks/", "/utils/"});
  const std::uint64_t found = needles.find_in(p);
  // Test wins over every other group, and the suffix rule covers only .ts and .tsx, so app.test.js
  // stays code.
  if ((found & kTest) || p.ends_with(".test.ts") || p.ends_with(".spec.ts") ||
      p.ends_with(".test.tsx") || p.ends_with(".spec.tsx"))
    return "test";
  if (found & kSharedUi) return "shared_ui";
  if (found & kUiSurface) return "ui_surface";
  if (found & kLogic) return "logic";
  return "code";
}

std::int64_t intent_role_weight(std::string_view intent, std::string_view role) {
  // Starts on the general row so an unknown intent falls back to it; names compare exactly, so
  // Debug counts as unknown.
  const WeightRow* row = &kIntentRoleWeights.back();
  for (const auto& r : kIntentRoleWeights)
    if (r.intent == intent) row = &r;
  for (std::size_t i = 0; i < kRoles.size(); ++i)
    if (kRoles[i] == role) return row->weights[i];
  return 0;
}

bool query_scoped_to_feature(std::string_view q) {
  return any_in(q, {"portal", "checkout", "invoice", "payment", "order", "restaurant", "customer",
                    "admin"});
}

}  // namespace br
