/*
 * Pins the exact, ordered output of the keyword functions: each case lists the whole expected
 * vector, so any change in splitting, trimming, ordering or cutting shows up. Name cases check
 * _split_camel and _name_keywords side by side. File cases trace extract_keywords through each
 * source, and the last two tests cover the order of sources and the cut to 80.
 */
#include "codemap/keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codemap {
namespace {

using Words = std::vector<std::string>;

struct NameCase {
  std::string name;
  Words camel;
  Words keywords;
};

// Worked: the camel rule does not split "user_id", and _name_keywords adds "user" but drops "id"
// as under three code points; "getID" loses "id" the same way.
TEST(NameKeywords, SplitsCamelAndSnakeNames) {
  const std::vector<NameCase> cases = {
      {"getUserProfile", {"get", "user", "profile"}, {"getuserprofile", "get", "user", "profile"}},
      {"HTTPServer", {"http", "server"}, {"httpserver", "http", "server"}},
      {"parseJSON", {"parse", "json"}, {"parsejson", "parse", "json"}},
      {"XMLHttpRequest", {"xml", "http", "request"}, {"xmlhttprequest", "xml", "http", "request"}},
      {"getID", {"get"}, {"getid", "get"}},
      {"iOSVersion2Beta", {"version2", "beta"}, {"iosversion2beta", "version2", "beta"}},
      {"aB1C", {}, {"ab1c"}},
      {"user_id", {"user_id"}, {"user_id", "user"}},
      {"snake_case_Name", {"snake_case_name"}, {"snake_case_name", "snake", "case", "name"}},
      {"MAX_FILE_BYTES", {"max_file_bytes"}, {"max_file_bytes", "max", "file", "bytes"}},
      {"__init__", {"__init__"}, {"init"}},
      {"x", {}, {}},
      {"", {}, {}},
      // Length before lowering in the split, after trimming in the adder.
      {"__ab", {"__ab"}, {}},
  };
  for (const NameCase& c : cases) {
    // The name is streamed with each failure so the failing case is visible.
    EXPECT_EQ(_split_camel(c.name), c.camel) << c.name;
    EXPECT_EQ(_name_keywords(c.name), c.keywords) << c.name;
  }
}

TEST(NameKeywords, CutsToTenAfterCollecting) {
  // The name plus nine words fill the ten slots; "factory", the eleventh, is cut.
  Words got = _name_keywords("getUserProfileDataFromServerCacheEntryHandlerFactory");
  Words want = {"getuserprofiledatafromservercacheentryhandlerfactory",
                "get", "user", "profile", "data", "from", "server", "cache", "entry", "handler"};
  EXPECT_EQ(got, want);
}

struct FileCase {
  std::string content;
  std::string ext;
  Words want;
};

TEST(FileKeywords, WorkedExamples) {
  // Traced examples: ".PY" matches no language branch because the extension is compared as given.
  // In "Ten chars!" only "chars" has four letters. The C# case drops Foo because "format" starts
  // with "for". "/a b" stays one keyword because the decorator path allows spaces.
  const std::vector<FileCase> cases = {
      {R"(app.get("/users/:id", h))", ".js", {"get", "users"}},
      {R"(r.HandleFunc("/api/users", handler))", ".go", {"handlefunc", "api", "users"}},
      {R"(router.get("/items/<int:item_id>"))", ".py", {"get", "items", "intitem_id"}},
      {R"(user.get("/profile"))", ".md", {"get", "profile"}},
      {R"(app.get("/"))", ".js", {"get"}},
      {"@app.get(\"/users/{user_id}\")\ndef read_user(user_id): pass",
       ".py",
       {"get", "users", "user_id", "read_user", "read", "user"}},
      {R"(@app.get("/a b"))", ".py", {"get", "a b"}},
      {"export default function App() {}\nexport const useAuth = () => 1\n"
       "export { fooBar as baz, Qux }\nfunction hidden() {}",
       ".tsx",
       {"app", "useauth", "use", "auth", "foobar", "foo", "bar", "baz", "qux"}},
      {"export { type Props, default as Main }", ".ts", {"type", "props", "default", "main"}},
      {"def _private(): pass\nclass Foo_Bar:\n    def method(self): pass\nasync def fetch_data(): pass",
       ".py",
       {"foo_bar", "foo", "bar", "fetch_data", "fetch", "data"}},
      {"func (s *Server) HandleRequest(w Writer) {}\nfunc helper() {}",
       ".go",
       {"handlerequest", "handle", "request"}},
      {"public final class ViewModel {\n    private func loadData() {}\n}",
       ".swift",
       {"viewmodel", "view", "model", "loaddata", "load", "data"}},
      {"public static class Program {\n  public async Task<int> GetCount() { }\n"
       "  public format Foo() {}\n  public Format Bar() {}\n}",
       ".cs",
       {"program", "getcount", "get", "count", "bar"}},
      {"<Page x:Class=\"MyApp.Views.MainPage\">\n<Button x:Name=\"SubmitButton\"/>\n"
       "<Grid x:Class=\"Plain\"/>",
       ".xaml",
       {"mainpage", "main", "page", "submitbutton", "submit", "button"}},
      {R"("""Utilities for parsing configuration files.""")",
       ".py",
       {"utilities", "parsing", "configuration", "files"}},
      {R"("""Ten chars!""")", ".py", {"chars"}},
      {"  \n\"\"\"Short doc\"\"\"", ".py", {}},
      {"/** Handles user login and account refresh */",
       ".ts",
       {"handles", "user", "login", "account", "refresh"}},
      {"/**\n * Handles user login and account refresh\n */", ".ts", {}},
      {"/* Build pipeline helpers */", ".go", {"build", "pipeline", "helpers"}},
      {"fetch(`/api/users/${id}`)", ".ts", {"api", "users", "$id"}},
      {R"(fetch("/api/users.json"))", ".js", {"api", "users"}},
      {R"(fetch("/api/items/001"))", ".js", {"api", "items", "001"}},
      {R"(FETCH("/API/Users"))", ".md", {"api", "users"}},
      {R"(axios.get("/orders?limit=10&page=2"))", ".js", {"orderslimit10page2"}},
      {"export interface UserProps {}", ".PY", {}},
      {"", ".ts", {}},
      // Schemes are removed wherever they stand; the host's first label stays.
      {R"(fetch("https://api.example.com/v1/things"))", ".js", {"api", "things"}},
      // The method word is upper-cased and lowered again: a long s folds to "post".
      {"app.po\u017Ft(\"/x/orders\")", ".js", {"post", "orders"}},
      {R"(prefetch("/api/list"))", ".js", {"api", "list"}},
      {"\xEF\xBB\xBF\"\"\"Utilities for parsing configuration files.\"\"\"", ".py", {}},
  };
  for (const FileCase& c : cases) {
    // The content and extension are printed with each mismatch, because many cases share an
    // extension.
    EXPECT_EQ(extract_keywords(c.content, c.ext), c.want) << c.content << " " << c.ext;
  }
}

TEST(FileKeywords, SourcesRunInStepOrder) {
  // The docstring comes first in the text, but its words land after the route and the declaration
  // because sources run in this order: routes, declarations, doc, calls. "Order" from the
  // docstring lowers to "order", already added from create_order, so it is not repeated; "for" and
  // "the" are under four letters.
  const std::string content =
      "\"\"\"Order service for the shop.\"\"\"\n"
      "@app.post(\"/orders\")\n"
      "def create_order():\n"
      "    return requests.get(\"/inventory/items\")\n";
  Words want = {"post", "orders", "create_order", "create", "order",
                "service", "shop", "inventory", "items"};
  EXPECT_EQ(extract_keywords(content, ".py"), want);
}

TEST(FileKeywords, CutsToEightyAtTheEnd) {
  // Fifty defs give 4 + 49 × 2 = 102 words, because "handler" and "number" repeat after the first
  // def; the docstring words would come after them and are all cut.
  std::string content = "\"\"\"Docstring words arrive late here.\"\"\"\n";
  for (int i = 0; i < 50; ++i) {
    // Three digits plus the terminator fit in four chars for i up to 49.
    char num[4];
    std::snprintf(num, sizeof num, "%03d", i);
    content += "def handler_number_" + std::string(num) + "(): pass\n";
  }
  Words got = extract_keywords(content, ".py");
  ASSERT_EQ(got.size(), 80u);
  EXPECT_EQ(got[0], "handler_number_000");
  EXPECT_EQ(got[1], "handler");
  EXPECT_EQ(got[2], "number");
  EXPECT_EQ(got[3], "000");
  // Def k, for k of 1 or more, fills indices 2k+2 and 2k+3, so def 38 sits at 78 and 79.
  EXPECT_EQ(got[78], "handler_number_038");
  EXPECT_EQ(got[79], "038");
}

}  // namespace
}  // namespace codemap
