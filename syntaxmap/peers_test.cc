/*
 * Checks _structural_peer_edges against a table of file lists with their expected edges, then
 * against every naming convention and a few near misses. Each result is turned into "from>to"
 * strings by arrows, which also requires every edge to carry the "structural_peer" relation. A
 * case therefore compares the exact order of the edges as well as which edges there are.
 */
#include "syntaxmap/peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syntaxmap {
namespace {

// "a>b" for every edge, in order.
std::vector<std::string> arrows(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const korvane::GraphEdge& e : _structural_peer_edges(ids)) {
    EXPECT_EQ(e.rel, "structural_peer");
    out.push_back(e.from + ">" + e.to);
  }
  return out;
}

// label names the generated test, so each label must be unique and made only of letters, digits
// and underscores.
struct PeerCase {
  const char* label;
  std::vector<std::string> ids;
  std::vector<std::string> edges;
};

class PeerTable : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTable, Edges) {
  const PeerCase& c = GetParam();
  EXPECT_EQ(arrows(c.ids), c.edges);
}

// In worked_example, users.ts and README.md fit no pattern and are dropped, while auth.py and
// guards.py pair in the top-level directory "." after src/api, whose first file comes earlier.
// whole_stems_only finds nothing: "user_routes" misses the anchored pattern, and "routes.test" and
// "auth.guard" keep all but their last dot, so middleware.ts is left alone. policy.ts has no pair
// because only ^policies$ is listed, and dependency.go misses ^dep(endencies)?s?$ while
// dependenciess.go fits it. Repeated ids are not merged here, so their edges repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerTable,
    ::testing::Values(
        PeerCase{"worked_example",
                 {"src/api/routes.ts", "src/api/middleware.ts", "src/api/users.ts", "README.md",
                  "auth.py", "guards.py"},
                 {"src/api/routes.ts>src/api/middleware.ts",
                  "src/api/middleware.ts>src/api/routes.ts", "auth.py>guards.py",
                  "guards.py>auth.py"}},
        PeerCase{"empty", {}, {}},
        PeerCase{"single_file_directories", {"a/routes.ts", "b/middleware.ts", "c.py"}, {}},
        PeerCase{"different_directories", {"api/routes.ts", "lib/middleware.ts"}, {}},
        PeerCase{"only_the_immediate_parent", {"a/routes.ts", "a/b/middleware.ts"}, {}},
        PeerCase{"top_level_pair", {"routes.py", "middleware.py"},
                 {"routes.py>middleware.py", "middleware.py>routes.py"}},
        PeerCase{"extension_plays_no_part", {"x/routes.py", "x/middleware.ts"},
                 {"x/routes.py>x/middleware.ts", "x/middleware.ts>x/routes.py"}},
        PeerCase{"input_order_sets_direction", {"src/middleware.ts", "src/routes.ts"},
                 {"src/middleware.ts>src/routes.ts", "src/routes.ts>src/middleware.ts"}},
        PeerCase{"whole_stems_only",
                 {"s/user_routes.ts", "s/routes.test.ts", "s/auth.guard.ts", "s/middleware.ts"},
                 {}},
        PeerCase{"auth_guards_policies",
                 {"p/auth.ts", "p/guards.ts", "p/policies.ts", "p/policy.ts"},
                 {"p/auth.ts>p/guards.ts", "p/guards.ts>p/auth.ts", "p/auth.ts>p/policies.ts",
                  "p/policies.ts>p/auth.ts"}},
        PeerCase{"service_with_two_repositories",
                 {"d/services.ts", "d/repository.ts", "d/repos.ts"},
                 {"d/services.ts>d/repository.ts", "d/repository.ts>d/services.ts",
                  "d/services.ts>d/repos.ts", "d/repos.ts>d/services.ts"}},
        // Fits pairs 1 and 2, linked once.
        PeerCase{"one_link_for_several_fitting_pairs", {"route.js", "middleware.js"},
                 {"route.js>middleware.js", "middleware.js>route.js"}},
        PeerCase{"case_is_ignored", {"k/Routes.ts", "k/MIDDLEWARES.py", "k/ROUTE.py"},
                 {"k/Routes.ts>k/MIDDLEWARES.py", "k/MIDDLEWARES.py>k/Routes.ts",
                  "k/MIDDLEWARES.py>k/ROUTE.py", "k/ROUTE.py>k/MIDDLEWARES.py"}},
        PeerCase{"stem_up_to_the_last_dot", {"Auth.Controller.ts", "service.ts", "auth.ts"},
                 {}},
        PeerCase{"deps_and_dependencies",
                 {"r/routes.go", "r/deps.go", "r/dependencies.go", "r/dependency.go",
                  "r/dependenciess.go"},
                 {"r/routes.go>r/deps.go", "r/deps.go>r/routes.go", "r/routes.go>r/dependencies.go",
                  "r/dependencies.go>r/routes.go", "r/routes.go>r/dependenciess.go",
                  "r/dependenciess.go>r/routes.go"}},
        PeerCase{"every_pair_once",
                 {"m/model.py", "m/schema.py", "m/migrations.py", "m/view.py"},
                 {"m/model.py>m/schema.py", "m/schema.py>m/model.py", "m/model.py>m/migrations.py",
                  "m/migrations.py>m/model.py", "m/schema.py>m/view.py",
                  "m/view.py>m/schema.py"}},
        // Directories in order of their first file.
        PeerCase{"directory_order",
                 {"b/guard.ts", "a/controller.ts", "b/resolver.ts", "a/service.ts"},
                 {"b/guard.ts>b/resolver.ts", "b/resolver.ts>b/guard.ts",
                  "a/controller.ts>a/service.ts", "a/service.ts>a/controller.ts"}},
        // A dot at the start or the end of the name keeps the whole name.
        PeerCase{"dot_first_or_last", {"q/.routes", "q/middleware.", "q/routes.ts"}, {}},
        PeerCase{"repeated_id_gives_repeated_edges", {"h/handler.go", "h/router.go", "h/router.go"},
                 {"h/handler.go>h/router.go", "h/router.go>h/handler.go",
                  "h/handler.go>h/router.go", "h/router.go>h/handler.go"}}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.label; });

// Each of the 22 conventions, with the plural and singular forms it takes.
TEST(PeerPairs, EveryConventionPairs) {
  // One fitting pair per convention, in the order of the pattern table, with each side in a
  // singular or plural form that its pattern accepts.
  const std::vector<std::pair<std::string, std::string>> fitting = {
      {"routes", "middlewares"}, {"route", "middleware"},  {"router", "middlewares"},
      {"route", "guards"},       {"routes", "interceptor"}, {"controllers", "service"},
      {"handler", "middleware"}, {"handlers", "validators"}, {"views", "serializer"},
      {"view", "schemas"},       {"resolver", "guard"},      {"resolvers", "interceptors"},
      {"models", "schema"},      {"model", "migration"},     {"auth", "guard"},
      {"auth", "permissions"},   {"auth", "policies"},       {"auth", "middlewares"},
      {"handlers", "routers"},   {"service", "repositories"}, {"services", "repo"},
      {"route", "dep"}};
  for (const auto& [a, b] : fitting) {
    // The ".x" extension is dropped, so each stem is the bare word, and a fit must give exactly
    // one edge each way.
    EXPECT_EQ(arrows({"d/" + a + ".x", "d/" + b + ".x"}).size(), 2u) << a << " " << b;
  }
  // Near misses: "auths" and "policy" fall outside their anchored patterns, "routers" pairs only
  // with handlers, and "dependency" is not a form that ^dep(endencies)?s?$ accepts. Controller
  // with repository and model with view belong to no convention.
  const std::vector<std::pair<std::string, std::string>> not_fitting = {
      {"auths", "guard"}, {"auth", "policy"}, {"routers", "middleware"}, {"route", "dependency"},
      {"controller", "repository"}, {"model", "view"}};
  for (const auto& [a, b] : not_fitting) {
    EXPECT_TRUE(arrows({"d/" + a + ".x", "d/" + b + ".x"}).empty()) << a << " " << b;
  }
}

}  // namespace
}  // namespace syntaxmap
