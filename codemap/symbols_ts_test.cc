/*
 * Table-driven tests of extract_symbols_ts. Each case's text is compared, through brief, with
 * tuples of name, type, confidence, exported flag, and start and end lines counted from zero. The
 * cases pin down column-0 anchoring, which pass claims a repeated name first, and which
 * declaration shapes the patterns do not recognise. Two more tests cover line numbering when a
 * form feed comes before the declaration, and the id, keyword and body-hash fields of a full
 * record.
 */
#include "codemap/symbols.h"

#include "codemap/symbols_testing.h"
#include "common/hash.h"

#include <gtest/gtest.h>

namespace codemap {
namespace {

using testing::brief;
using testing::Case;
using testing::Sym;


TEST(ExtractSymbolsTs, FindsDeclarationsThatStartALine) {
  const Case cases[] = {
      {"empty text", "", {}},
      {"route handler, closing brace six lines down",
       "export async function POST(req: Request) {\n"
       "  const body = await req.json();\n"
       "  if (!body) {\n"
       "    return error();\n"
       "  }\n"
       "  return ok(body);\n"
       "}\n",
       {{"POST", "api_route", "high", true, 0, 6}}},
      {"route names outside the route pass give nothing",
       "export default function GET(req) {\n}\nasync function DELETE(req) {\n}\n",
       {}},
      {"route-named constant", "export const GET = async (req) => {\n  return 1;\n};\n",
       {{"GET", "api_route", "high", true, 0, 2}}},
      {"classification by name and export",
       "function useAuth() {\n  return 1;\n}\n"
       "export default function Page() {\n}\n"
       "export async function loadUser(id) {\n}\n"
       "function formatDate(d) {\n}\n",
       {{"useAuth", "hook", "high", false, 0, 2},
        {"Page", "use_case", "medium", true, 3, 4},
        {"loadUser", "use_case", "high", true, 5, 6},
        {"formatDate", "utility", "medium", false, 7, 8}}},
      {"only column 0 counts",
       "  function inner() {}\n/* c */ function afterComment() {}\nclass A {\n  method() {}\n}\n",
       {{"A", "model", "high", false, 2, 4}}},
      {"byte-order mark hides the first line",
       "\xef\xbb\xbf" "export function first() {}\nexport function second() {}\n",
       {{"second", "use_case", "high", true, 1, 1}}},
      {"interfaces and type aliases",
       "export interface Props extends Base {\n}\nexport interface State {\n}\ntype Id = string;\n",
       {{"State", "model", "high", true, 2, 3}, {"Id", "model", "high", false, 4, 4}}},
      {"classes",
       "export abstract class Store {\n}\n"
       "export default class App extends Component {\n  render() {\n  }\n}\n",
       {{"App", "model", "high", true, 2, 5}}},
      {"function-valued constants",
       "export const fetcher = (url: string): Promise<Data> => get(url);\n"
       "export const loader = (url: string) => get(url);\n"
       "export var legacy = () => 1;\n"
       "export let handler = req => req;\n",
       {{"loader", "use_case", "high", true, 1, 3}, {"handler", "use_case", "high", true, 3, 3}}},
      {"schema constants",
       "const userSchema = z.object({\n  id: z.string(),\n});\n"
       "const Schema = z.object({});\n"
       "export const ProfileSchema = z.object({ name: z.string() });\n",
       {{"userSchema", "model", "high", true, 0, 2},
        {"ProfileSchema", "model", "high", true, 4, 4}}},
      {"generators are not found", "function* gen() {}\nfunction *gen2() {}\n", {}},
      {"interface beats a class of the same name",
       "export class Thing {\n}\nexport interface Thing {\n}\n",
       {{"Thing", "model", "high", true, 2, 3}}},
      {"overloads give one record",
       "export function f(a: string): void;\n"
       "export function f(a: number): void;\n"
       "export function f(a: any) {\n}\n",
       {{"f", "use_case", "high", true, 0, 3}}},
      {"records follow pass order, not line order",
       "type Id = string;\nfunction go() {\n  return 1;\n}\n",
       {{"go", "utility", "medium", false, 1, 3}, {"Id", "model", "high", false, 0, 3}}},
      {"generic parameter list",
       "export function wrap<T>(x: T) {\n}\n",
       {{"wrap", "use_case", "high", true, 0, 1}}},
  };
  // All cases use one path; the case's description labels a failing comparison.
  for (const Case& c : cases) {
    EXPECT_EQ(brief(extract_symbols_ts(c.text, "src/a.ts")), c.want) << c.what;
  }
}

TEST(ExtractSymbolsTs, FormFeedMakesTheLineNumberLagTheSplitLines) {
  // "\f" splits a line but is no "\n": the match's line number is 1 while the
  // declaration is line 2 of the split lines, and the range starts at 1.
  const std::string text = "\f\nexport function after() {\n}\n";
  const auto recs = extract_symbols_ts(text, "src/a.ts");
  // The end, 3, is the closing brace's index among the split lines, so the range mixes the newline
  // count with the split-line count.
  ASSERT_EQ(brief(recs), (std::vector<Sym>{{"after", "use_case", "high", true, 1, 3}}));
  EXPECT_EQ(recs[0].body_hash, "0d5ecb37");  // "\nexport function after() {\n}"
}

TEST(ExtractSymbolsTs, RecordsCarryIdsKeywordsAndBodyHashes) {
  const std::string text = "export function getUserProfile(id) {\n  return db.get(id);\n}\n";
  const auto recs = extract_symbols_ts(text, "src/users.ts");
  ASSERT_EQ(recs.size(), 1u);
  // The id joins the file path and the symbol name with "::".
  EXPECT_EQ(recs[0].id, "src/users.ts::getUserProfile");
  // The whole name comes first in lower case, then its camel-case parts, each lowered.
  EXPECT_EQ(recs[0].keywords,
            (std::vector<std::string>{"getuserprofile", "get", "user", "profile"}));
  // The hash covers the lines from start to end joined by newlines, without the final newline.
  EXPECT_EQ(recs[0].body_hash,
            korvane::md5_hex8("export function getUserProfile(id) {\n  return db.get(id);\n}"));
}

}  // namespace
}  // namespace codemap
