/*
 * Checks the C# extractor through table rows compared as reduced records, plus two focused tests:
 * how far from a match the word "public" may stand and still mark a symbol exported, and how a
 * symbol's line range is cut at the end of the text. In every row, expected types come before any
 * method, because that is the order the passes run.
 */
#include "codemap/symbols.h"

#include "codemap/symbols_testing.h"

#include <gtest/gtest.h>

namespace codemap {
namespace {

using testing::brief;
using testing::Case;
using testing::Sym;


TEST(ExtractSymbolsCs, FindsTypesThenMethodsThatBeginWithAnAccessModifier) {
  const Case cases[] = {
      {"empty text", "", {}},
      {"no access modifier, or one in other letter case",
       "class Plain {\n}\nPublic class Upper {\n}\n", {}},
      {"types and their modifiers",
       "public class A {}\n"
       "public static class B {}\n"
       "public abstract class C {}\n"
       "public sealed class D {}\n"
       "public partial class E {}\n"
       "internal class F {}\n"
       "private struct G {}\n"
       "protected interface H {}\n"
       "protected internal enum I {}\n",
       {{"A", "model", "high", true, 0, 8},
        {"B", "model", "high", true, 1, 8},
        {"C", "model", "high", true, 2, 8},
        {"D", "model", "high", true, 3, 8},
        {"E", "model", "high", true, 4, 8},
        {"F", "model", "high", false, 5, 8},
        {"G", "model", "high", false, 6, 8},
        {"H", "model", "high", false, 7, 8},
        {"I", "model", "high", false, 8, 8}}},
      {"a record with a parameter list gives one model",
       "public record Person(string Name);\n", {{"Person", "model", "high", true, 0, 0}}},
      {"methods found and hidden",
       "    public async Task<User> GetUser(int id) {\n"
       "    private static int Count() {\n"
       "    public override string ToString() {\n"
       "    public static async Task Run() {\n"
       "    public Dictionary<string, int> Map() {\n"
       "    public (int, int) Pair() {\n"
       "    public UserService() {\n"
       "    public async static Task Bad() {\n"
       "    public new void Hidden() {\n"
       "    public sealed override void Sealed() {\n",
       {{"GetUser", "use_case", "high", true, 0, 9},
        {"Count", "use_case", "high", false, 1, 9},
        {"ToString", "use_case", "high", true, 2, 9},
        {"Run", "use_case", "high", true, 3, 9}}},
      {"overloads and names of earlier types give one record",
       "public class Report {\n  public void Save(int a) {}\n  public void Save(string b) {}\n"
       "  public Report Report() {}\n}\n",
       {{"Report", "model", "high", true, 0, 4}, {"Save", "use_case", "high", true, 1, 4}}},
      {"\"public\" inside the window, in the name",
       "private int publicCount() {\n", {{"publicCount", "use_case", "high", true, 0, 0}}},
      {"declarations inside comments and strings count",
       "// public class Commented {\nvar s = \"private void Quoted()\";\n",
       {{"Commented", "model", "high", true, 0, 1}, {"Quoted", "use_case", "high", false, 1, 1}}},
      {"keyword names are passed over", "public bool if(x) {}\npublic int return (y) {}\n", {}},
  };
  for (const Case& c : cases) {
    // Each call builds its own collector, so names claimed in one row do not carry into the next.
    EXPECT_EQ(brief(extract_symbols_cs(c.text, "Svc.cs")), c.want) << c.what;
  }
}

TEST(ExtractSymbolsCs, WindowCountsCodePointsNotBytes) {
  // "private " + 11 e-acutes + " " puts "public" at characters 20..25 of the
  // 30-character window, but past its 30th byte; with 17 it falls outside.
  std::string near = "private ";
  // Each e-acute is one character but two bytes in UTF-8.
  for (int i = 0; i < 11; ++i) near += "\u00e9";
  near += " publicX() {}\n";
  std::string far = "private ";
  for (int i = 0; i < 17; ++i) far += "\u00e9";
  far += " publicX() {}\n";
  EXPECT_EQ(brief(extract_symbols_cs(near, "a.cs")),
            (std::vector<Sym>{{"publicX", "use_case", "high", true, 0, 0}}));
  // With 17, "public" would start at character 26 and fit only partly into the 30, so the method
  // is not exported.
  EXPECT_EQ(brief(extract_symbols_cs(far, "a.cs")),
            (std::vector<Sym>{{"publicX", "use_case", "high", false, 0, 0}}));
}

TEST(ExtractSymbolsCs, RangeIsTheLineAndSixtyMoreCutAtTheEnd) {
  // Builds `total` lines where only line `line` declares a type and the rest are comments without
  // an access modifier, so each text yields one record.
  auto text_of = [](int line, int total) {
    std::string s;
    for (int i = 0; i < total; ++i) s += (i == line ? "public class Target {}\n" : "// x\n");
    return s;
  };
  struct Row {
    int line, total;
    std::int64_t want_end;
  } rows[] = {{10, 100, 70}, {10, 30, 29}, {29, 30, 29}, {0, 1, 0}};
  // First row: 10 + 60 = 70, which is inside 100 lines. Second row: 70 is cut to 29, the last
  // index of 30 lines. The last two rows start on the last line and end there.
  for (const Row& r : rows) {
    const auto recs = extract_symbols_cs(text_of(r.line, r.total), "a.cs");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].line_start, r.line);
    EXPECT_EQ(recs[0].line_end, r.want_end) << r.line << " of " << r.total;
  }
}

}  // namespace
}  // namespace codemap
