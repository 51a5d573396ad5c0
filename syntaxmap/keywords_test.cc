/*
 * Table-driven checks of extract_keywords. The Routes suite covers route words in any kind of
 * file, the Declarations suite the names declared per extension, and a last test the 80-word cap.
 * Each case gives its extension, its text and the exact keyword list expected, in order.
 */
#include "syntaxmap/keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syntaxmap {
namespace {

using Words = std::vector<std::string>;

struct KeywordCase {
  const char* label;
  std::string ext;
  std::string content;
  Words keywords;
};

class KeywordTable : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordTable, Keywords) {
  const KeywordCase& c = GetParam();
  EXPECT_EQ(extract_keywords(c.content, c.ext), c.keywords);
}

// Route words are found even in Markdown or JSON text, and the receiver may end inside a longer
// word. A path stops at a quote, ) or whitespace, so content-type and 1.0 stay whole. Placeholder
// brackets and : are stripped, so {id} and :id become too short while <cart> gives cart, and
// backquoted paths are missed.
INSTANTIATE_TEST_SUITE_P(
    Routes, KeywordTable,
    ::testing::Values(
        KeywordCase{"route_in_markdown", ".md", "Call app.get('/users/:id/posts', h) here.",
                    {"get", "users", "posts"}},
        KeywordCase{"route_in_json", ".json", "{\"x\": \"api.delete('/carts/<cart>')\"}",
                    {"delete", "carts", "cart"}},
        KeywordCase{"handlefunc_placeholders", ".go",
                    "r.HandleFunc(\"/api/v1/items/{id}\", h)\n", {"handlefunc", "api", "items"}},
        KeywordCase{"root_path", ".ts", "router.post('/', h)\n", {"post"}},
        KeywordCase{"case_ignored", ".py", "App.GET('/Health')\n", {"get", "health"}},
        KeywordCase{"receiver_inside_a_word", ".js", "user.get('name'); myapp.get('/orders')",
                    {"get", "name", "orders"}},
        KeywordCase{"template_literal_not_recognised", ".js", "app.get(`/users`, h)\n", {}},
        KeywordCase{"underscore_segment_dropped", ".md", "app.get('/___/abc')", {"get", "abc"}},
        KeywordCase{"segments_are_not_only_letters", ".md", "mux.put('/content-type/1.0')",
                    {"put", "content-type", "1.0"}},
        KeywordCase{"spaces_around_the_dot", ".md", "api @ patch ( \"/a/bcd\"", {"patch", "bcd"}}),
    [](const ::testing::TestParamInfo<KeywordCase>& info) { return info.param.label; });

// Each name adds itself and its camel-case words, with repeats dropped, and route words come first
// even when the declaration is earlier in the text. Python skips names starting with _ and
// indented definitions, and Go skips generics, non-struct types and grouped type blocks. Other
// extensions, or a known one in another case, get no declarations.
INSTANTIATE_TEST_SUITE_P(
    Declarations, KeywordTable,
    ::testing::Values(
        KeywordCase{"default_function_once", ".tsx", "export default function App() {}\n",
                    {"app"}},
        KeywordCase{"const_arrow", ".ts", "export const useAuth = () => {};\n",
                    {"useauth", "use", "auth"}},
        KeywordCase{"export_list_with_renaming", ".jsx",
                    "export {\n  AuthProvider,\n  useAuth as useSession\n};\n",
                    {"authprovider", "auth", "provider", "useauth", "use", "usesession",
                     "session"}},
        KeywordCase{"exports_that_count_nothing", ".ts",
                    "export let counter = 1;\nexport function* generate() {}\n"
                    "export type { Alpha, Beta } from './t';\n",
                    {}},
        KeywordCase{"routes_before_declarations", ".ts",
                    "export class OrderService {}\nrouter.get('/orders')\n",
                    {"get", "orders", "orderservice", "order", "service"}},
        KeywordCase{"python_function_pieces", ".py", "def get_user_by_id(x):\n    pass\n",
                    {"get_user_by_id", "get", "user"}},
        KeywordCase{"python_class_acronym", ".py", "class HTTPServer:\n    pass\n",
                    {"httpserver", "http", "server"}},
        KeywordCase{"python_private_and_nested", ".py",
                    "def _hidden():\n    pass\nclass _Base:\n    def method(self):\n        pass\n"
                    "async  def fetch_all():\n    pass\n",
                    {"fetch_all", "fetch", "all"}},
        KeywordCase{"go_declarations", ".go",
                    "func (s *Server) Start() {}\nfunc main() {\n}\ntype Config struct {}\n"
                    "type Handler interface {}\n",
                    {"start", "main", "config", "handler"}},
        KeywordCase{"go_forms_that_count_nothing", ".go",
                    "func Map[T any](x T) {}\ntype List[T any] struct {}\ntype ID string\n"
                    "type (\n  Point struct {}\n)\n",
                    {}},
        KeywordCase{"no_declaration_rule_for_other_kinds", ".swift",
                    "export function Hidden() {}\ndef visible():\n", {}},
        KeywordCase{"exact_extension", ".TS", "export function Shown() {}\n", {}}),
    [](const ::testing::TestParamInfo<KeywordCase>& info) { return info.param.label; });

// Ninety routes give get plus 90 distinct words, 91 in all; the result is get followed by word100
// to word178, the first 80.
TEST(Keywords, FirstEightyInOrderOfDiscovery) {
  std::string content;
  Words want;
  for (int i = 0; i < 90; ++i) {
    // Each word is word plus a three-digit number, so every one is distinct and long enough to
    // count.
    const std::string word = "word" + std::to_string(100 + i);
    content += "app.get('/" + word + "')\n";
    // get is found once, from the first route; the later routes only repeat it.
    if (i == 0) want.push_back("get");
    if (want.size() < 80) want.push_back(word);
  }
  EXPECT_EQ(extract_keywords(content, ".md"), want);
}

}  // namespace
}  // namespace syntaxmap
