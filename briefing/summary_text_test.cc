/*
 * Tests expand_summary and condense_summary, which turn one JSON record about a source file into
 * prompt text. expand_summary writes a multi-line listing: a description, then functions with
 * their calls and decorators, then classes, variables, call graph and imports. condense_summary
 * writes one line holding the description and the function signatures. Records come either from
 * inline JSON through parse or from files in the testdata directory through fixture. The tables
 * pin the caps on each list, how fields of the wrong type are read, and that a record which is not
 * an object gives empty text.
 */
#include <gtest/gtest.h>

#include "briefing/briefing.h"
#include "briefing/test_support.h"

namespace briefing {
namespace {

// Every table row goes through this helper, so each row's record must be valid JSON text; bare
// strings, arrays and null are valid JSON and test non-object records.
Json parse(const char* text) { return Json::parse(text); }

// Fixture files are found under KORVANE_SOURCE_DIR, not relative to the working directory.
Json fixture(const std::string& name) {
  return Json::parse(
      testing::read_text(std::string(KORVANE_SOURCE_DIR) + "/briefing/testdata/" + name));
}

// The record text is also streamed into each failure message, so a failing row can be told apart
// from the others.
struct Case {
  const char* record;
  const char* expected;
};

TEST(ExpandSummary, SixLineExample) {
  const Json record = parse(R"({
    "description": "Order management API endpoints",
    "functions": {"get_orders": {
      "params": ["db: Session", "status: str = None"], "returns": "list[OrderResponse]",
      "calls_internal": ["order_to_response"], "calls_external": ["db.query"],
      "decorators": ["@router.get"]}},
    "classes": {"OrderResponse": {"bases": ["BaseModel"]}, "OrderCreate": {"bases": ["BaseModel"]}},
    "variables": [{"name": "router", "used_by": ["get_orders", "create_order"]}]})");
  // The description gains a full stop. The params array is joined with ", " and the return type
  // follows " -> ". Internal calls come before external ones on the indented line, and " | "
  // separates calls from decorators. The last section has no trailing line feed.
  EXPECT_EQ(expand_summary(record),
            "Order management API endpoints.\n"
            "Functions:\n"
            "  get_orders(db: Session, status: str = None) -> list[OrderResponse]\n"
            "    calls: order_to_response, db.query | decorators: @router.get\n"
            "Classes: OrderResponse(BaseModel), OrderCreate(BaseModel)\n"
            "Vars: router (used by: get_orders, create_order)");
}

// The first four rows show that a record that is an empty object, a string, an array or null gives
// empty text.
TEST(ExpandSummary, Table) {
  // Several rows pin rules that are easy to miss. Only a trailing '.' stops the added full stop,
  // so "Why?" becomes "Why?.". A string where a list is expected is walked character by character,
  // so "ab" gives a, b. "async" follows truthiness, so the string "false" still prints async.
  // Calls stop after six names, internal ones first: four internal plus e1, e2. The eight-function
  // cap counts the empty-named entry, so nine entries give seven lines.
  const Case cases[] = {
      {R"({})", ""},
      {R"("a text record")", ""},
      {R"(["a", "list"])", ""},
      {R"(null)", ""},
      // Description: trimmed, a full stop added unless one is already there.
      {R"({"description": " \t "})", ""},
      {R"({"description": "Done."})", "Done."},
      {R"({"description": "Really!"})", "Really!."},
      {R"({"description": "Why?"})", "Why?."},
      {R"({"description": "Trailing line feed\n"})", "Trailing line feed."},
      {R"({"description": "Two\nlines"})", "Two\nlines."},
      // Signatures.
      {R"({"functions": {"f": {}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"params": "a, b=1"}}})", "Functions:\n  f(a, b=1)"},
      {R"({"functions": {"f": {"params": []}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"async": true, "returns": "int"}}})",
       "Functions:\n  async f() -> int"},
      {R"({"functions": {"f": {"async": 1, "returns": null}}})", "Functions:\n  async f()"},
      {R"({"functions": {"f": {"returns": ""}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"async": false}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"async": null}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"async": 0}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"async": "false"}}})", "Functions:\n  async f()"},
      // Calls: internal first, six at most; decorators: three at most.
      {R"({"functions": {"f": {"calls_internal": ["i1", "i2", "i3", "i4"],
                               "calls_external": ["e1", "e2", "e3"]}}})",
       "Functions:\n  f()\n    calls: i1, i2, i3, i4, e1, e2"},
      {R"({"functions": {"f": {"decorators": ["@a", "@b", "@c", "@d"]}}})",
       "Functions:\n  f()\n    decorators: @a, @b, @c"},
      {R"({"functions": {"f": {"calls_internal": "ab", "calls_external": "cd"}}})",
       "Functions:\n  f()\n    calls: a, b, c, d"},
      {R"({"functions": {"f": {"calls_internal": [], "calls_external": null}}})",
       "Functions:\n  f()"},
      // Eight members at most, counted before empty names are skipped.
      {R"({"functions": {"f1": {}, "f2": {}, "f3": {}, "f4": {}, "f5": {}, "f6": {}, "f7": {},
                         "f8": {}, "f9": {}, "f10": {}}})",
       "Functions:\n  f1()\n  f2()\n  f3()\n  f4()\n  f5()\n  f6()\n  f7()\n  f8()"},
      {R"({"functions": {"f1": {}, "": {}, "f3": {}, "f4": {}, "f5": {}, "f6": {}, "f7": {},
                         "f8": {}, "f9": {}}})",
       "Functions:\n  f1()\n  f3()\n  f4()\n  f5()\n  f6()\n  f7()\n  f8()"},
      {R"({"functions": {"": {}}})", "Functions:"},
      {R"({"functions": []})", ""},
      // Classes.
      {R"({"classes": {"C": {"bases": [], "methods": ["m1", "m2", "m3", "m4", "m5"]}}})",
       "Classes: C [m1, m2, m3, m4]"},
      {R"({"classes": {"C": {"bases": "Base"}}})", "Classes: C(Base)"},
      {R"({"classes": {"C": {"methods": "run"}}})", "Classes: C"},
      {R"({"classes": {"": {}, "B": {}}})", "Classes: , B"},
      {R"({"classes": {"A": {}, "B": {}, "C": {}, "D": {}, "E": {}, "F": {}}})",
       "Classes: A, B, C, D, E"},
      // Variables.
      {R"({"variables": [{"name": "cfg", "used_by": ["a", "b", "c", "d"]}, "text",
                         {"name": ""}, 5]})",
       "Vars: cfg (used by: a, b, c), text"},
      {R"({"variables": [""]})", "Vars: "},
      {R"({"variables": "xyz"})", "Vars: x, y, z"},
      {R"({"variables": [{"name": "a"}, "b", "c", "d", "e", "f", "g"]})", "Vars: a, b, c, d, e, f"},
      // Call graph and imports.
      {R"({"internal_graph": [{"from": "a", "to": "b"}, {"from": "c"}, "d->e"]})",
       "Call graph: a->b"},
      {R"({"imports": [{"module": "os"}, {"module": "m", "names": ["a", "b", "c", "d", "e"]}]})",
       "Imports: os, m(a, b, c, d)"},
      {R"({"imports": ["os", "sys"]})", ""},
      {R"({"imports": [{"names": ["x"]}]})", ""},
  };
  // EXPECT_EQ does not stop the loop, so every row is checked even after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(expand_summary(parse(c.record)), c.expected) << c.record;
}

TEST(ExpandSummary, RealisticRecordsFromFixtures) {
  const Json api = fixture("orders_api.json");
  // create_order's four calls fit under the cap. order_to_response has neither calls nor
  // decorators, so no indented line follows it.
  EXPECT_EQ(
      expand_summary(api["app/routes/orders.py"]),
      "Order management API endpoints.\n"
      "Functions:\n"
      "  get_orders(db: Session, status: str = None) -> list[OrderResponse]\n"
      "    calls: order_to_response, db.query | decorators: @router.get\n"
      "  async create_order(db: Session, data: OrderCreate) -> Order\n"
      "    calls: order_to_response, db.add, db.commit, db.refresh | decorators: @router.post\n"
      "  order_to_response(order: Order) -> OrderResponse\n"
      "Classes: OrderResponse(BaseModel), OrderCreate(BaseModel)\n"
      "Vars: router (used by: get_orders, create_order)\n"
      "Call graph: get_orders->order_to_response, create_order->order_to_response\n"
      "Imports: fastapi(APIRouter, Depends), sqlalchemy.orm(Session), app.models(Order)");
  // Class methods show in square brackets after the bases. A variable without used_by shows as its
  // bare name.
  EXPECT_EQ(expand_summary(api["app/models.py"]),
            "SQLAlchemy models of the order service.\n"
            "Classes: Order(Base) [total, is_open], OrderLine(Base)\n"
            "Vars: Base\n"
            "Imports: sqlalchemy(Column, Integer, String, ForeignKey)");
  const Json web = fixture("web_app.json");
  // handleLogin's calls line holds six names, the cap. logout has no return type, so no arrow is
  // printed. An import without names, such as bcrypt, shows as its bare module.
  EXPECT_EQ(expand_summary(web["src/auth/login.ts"]),
            "Login form handling and session start.\n"
            "Functions:\n"
            "  async handleLogin(req: Request, res: Response) -> Promise<void>\n"
            "    calls: validateCredentials, startSession, bcrypt.compare, db.users.findOne, "
            "res.cookie, res.redirect\n"
            "  validateCredentials(email: string, password: string) -> boolean\n"
            "  startSession(userId: string) -> string\n"
            "    calls: crypto.randomUUID\n"
            "  logout(req: Request, res: Response)\n"
            "Vars: SESSION_TTL (used by: startSession), logger\n"
            "Call graph: handleLogin->validateCredentials, handleLogin->startSession\n"
            "Imports: express(Request, Response), bcrypt, ./db(db)");
}

// Fields of an unexpected JSON type read as absent instead of failing.
TEST(ExpandSummary, WrongTypedFieldsReadAsAbsent) {
  // The expected text shows what is kept from a record whose fields have unexpected types. A
  // number in a parameter list prints as its text, as in fine(a, 1), and an edge with numeric ends
  // prints as 1->2.
  const Json odd = fixture("odd_types.json");
  EXPECT_EQ(expand_summary(odd["lib/legacy.py"]),
            "Functions:\n"
            "  broken_entry()\n"
            "  numbers()\n"
            "    calls: x.y\n"
            "  fine(a, 1)\n"
            "Classes: Weird, Mixed\n"
            "Vars: cfg\n"
            "Call graph: 1->2\n"
            "Imports: os");
  // A numeric return type still prints, as "-> 5". A number in place of the variables list, or
  // numbers and booleans as call lists, print nothing.
  const Case cases[] = {
      {R"({"description": null, "functions": {"f": {}}})", "Functions:\n  f()"},
      {R"({"functions": {"f": {"calls_internal": "ab", "calls_external": ["x"]}}})",
       "Functions:\n  f()\n    calls: x"},
      {R"({"functions": {"f": {"calls_internal": 1, "calls_external": true}}})",
       "Functions:\n  f()"},
      {R"({"functions": {"f": {"params": null, "returns": 5}}})", "Functions:\n  f() -> 5"},
      {R"({"variables": 12})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_summary(parse(c.record)), c.expected) << c.record;
}

TEST(CondenseSummary, Example) {
  const Json record = parse(R"({
    "description": "Order management API endpoints",
    "functions": {
      "get_orders": {"params": ["db: Session", "status: str = None"], "returns": "list[OrderResponse]"},
      "create_order": {"params": ["db: Session", "data: OrderCreate"], "returns": "Order"}}})");
  // Unlike the expanded form, all signatures share one line after "Functions: ", joined by ", ",
  // and " | " separates them from the description.
  EXPECT_EQ(condense_summary(record),
            "Order management API endpoints. | Functions: get_orders(db: Session, status: str = "
            "None) -> list[OrderResponse], create_order(db: Session, data: OrderCreate) -> Order");
}

TEST(CondenseSummary, Table) {
  // Classes, imports, calls and decorators are not part of the condensed form, so a record with
  // only those gives empty text. The row with seven functions drops the empty name and stops after
  // four signatures. In the last row, "oops" as a function body still gives f(), and the null
  // parameter is dropped while the number 1 prints.
  const Case cases[] = {
      {R"("text")", ""},
      {R"([1, 2])", ""},
      {R"(null)", ""},
      {R"({})", ""},
      {R"({"classes": {"A": {}}, "imports": []})", ""},
      {R"({"description": "  Handles auth  "})", "Handles auth."},
      {R"({"description": "Handles auth."})", "Handles auth."},
      {R"({"description": "Auth?"})", "Auth?."},
      {R"({"description": "Auth\n"})", "Auth."},
      {R"({"description": " \n ", "functions": {"f": {}}})", "Functions: f()"},
      {R"({"functions": {"a": {}, "": {}, "c": {}, "d": {}, "e": {}, "f": {}, "g": {}}})",
       "Functions: a(), c(), d(), e()"},
      {R"({"functions": {"f": {"returns": ""}, "g": {"returns": null}, "h": {"params": "x, *a"}}})",
       "Functions: f(), g(), h(x, *a)"},
      // Wrong-typed fields read as absent.
      {R"({"description": 3, "functions": {"f": "oops", "g": {"params": [1, "b", null]}}})",
       "Functions: f(), g(1, b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(condense_summary(parse(c.record)), c.expected) << c.record;
}

TEST(CondenseSummary, CutsAt300CodePoints) {
  // 300 characters of "é" plus one: the cut counts characters, not bytes.
  std::string desc;
  // Each added pair of bytes is one code point, so the text is 300 code points but 599 bytes long.
  for (int i = 0; i < 299; ++i) desc += "\xc3\xa9";
  desc += "x";  // 300 characters; the added full stop makes 301
  Json record = {{"description", desc}};
  // Only the full stop that would make 301 code points is cut, so the output equals desc. A
  // byte-based cut would have stopped far earlier.
  EXPECT_EQ(condense_summary(record), desc);
  record["description"] = desc.substr(0, desc.size() - 1);
  // At 299 code points the full stop brings the length to exactly 300, so nothing is cut.
  EXPECT_EQ(condense_summary(record), desc.substr(0, desc.size() - 1) + ".");
}

}  // namespace
}  // namespace briefing
