#include "common/regex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"

namespace korvane {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans spans(const Regex& re, std::string_view s) {
  Spans out;
  for (const Match& m : re.find_all(s)) out.emplace_back(m.start(), m.end());
  return out;
}

std::vector<std::string> strings(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

const std::string kWs =
    R"re(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})re";

TEST(RewriteWsClasses, OutsideAndInsideClasses) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"(\s+)", "[" + kWs + "]+"},
      {R"(a\Sb)", "a[^" + kWs + "]b"},
      {R"re([^'")\s])re", R"re([^'"))re" + kWs + "]"},
      {R"([,\s]+)", "[," + kWs + "]+"},
      {R"([^\s;&|><\"'`\\])", R"([^)" + kWs + R"(;&|><\"'`\\])"},
      {R"(\\s)", R"(\\s)"},                   // an escaped backslash, then "s"
      {R"(\\\s)", R"(\\[)" + kWs + "]"},      // an escaped backslash, then \s
      {R"(\Q\s[\E\s)", R"(\Q\s[\E[)" + kWs + "]"},  // quoted text stays
      {R"(\Q\s)", R"(\Q\s)"},
      {R"([]\s])", "[]" + kWs + "]"},          // a leading "]" is a member
      {R"([^]\s]\s)", "[^]" + kWs + "][" + kWs + "]"},
      {R"([[:alpha:]\s]\s)", "[[:alpha:]" + kWs + "][" + kWs + "]"},
      {R"([\]\s])", R"([\])" + kWs + "]"},
      {R"((?#[)\s)", R"((?#[)[)" + kWs + "]"},
      {R"(\d\w\b)", R"(\d\w\b)"},
      {R"(\c[\s])", R"(\c[[)" + kWs + "]]"},  // "\c[" is one character, no class
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_ws_classes(c.in), c.out) << c.in;
  EXPECT_THROW(rewrite_ws_classes(R"([\S])"), RegexError);
}

// Every code point, once, in one subject; surrogates cannot be encoded.
std::string all_code_points(std::vector<std::size_t>& starts) {
  std::string s;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    starts.push_back(s.size());
    append_utf8(s, c);
  }
  return s;
}

TEST(RegexPin, WhiteSpaceClassIsTheProjectSetInEveryShape) {
  std::vector<std::size_t> starts;
  const std::string s = all_code_points(starts);
  std::vector<char32_t> ws, non_ws;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t i = starts[k];
    const char32_t c = cp_next(s, i);
    (is_ws(c) ? ws : non_ws).push_back(c);
  }
  auto matched = [&](const char* pattern) {
    std::vector<char32_t> out;
    for (const Match& m : Regex(pattern).find_all(s)) {
      std::size_t i = m.start();
      out.push_back(cp_next(s, i));
    }
    return out;
  };
  EXPECT_EQ(ws.size(), 29u);
  EXPECT_EQ(matched(R"(\s)"), ws);
  EXPECT_EQ(matched(R"([\s])"), ws);
  EXPECT_EQ(matched(R"(\S)"), non_ws);
  EXPECT_EQ(matched(R"([^\s])"), non_ws);
  std::vector<char32_t> ws_or_x = ws;
  ws_or_x.insert(std::upper_bound(ws_or_x.begin(), ws_or_x.end(), U'x'), U'x');
  EXPECT_EQ(matched(R"([x\s])"), ws_or_x);
}

TEST(RegexPin, UnicodeWordDigitAndBoundary) {
  // A combining mark is not a word character: the first \w+ in "e\u0301x" is "e".
  EXPECT_EQ(Regex(R"(\w+)").search("e\u0301x")->str(), "e");
  struct Case {
    const char* pattern;
    std::string subject;
    bool found;
  };
  const std::vector<Case> cases = {
      {R"(^\w$)", "\u00b2", true},   // superscript two
      {R"(^\w$)", "\u2160", true},   // Roman numeral one
      {R"(^\w$)", "\u203f", false},  // undertie (connector punctuation)
      {R"(^\w$)", "\u00e9", true},
      {R"(^\d$)", "\u0663", true},   // Arabic-Indic three
      {R"(^\d$)", "\u00b2", false},
      {R"(\bcaf\b)", "caf\u00e9", false},
      {"\\bcaf\u00e9\\b", "caf\u00e9!", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).test(c.subject), c.found) << c.pattern;
}

TEST(RegexPin, CaselessUsesSimpleFolding) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool found;
  };
  const std::vector<Case> cases = {
      {"^s$", "\u017f", true},        // long s
      {"^k$", "\u212a", true},        // Kelvin sign
      {"^\u00df$", "\u1e9e", true},   // sharp s and capital sharp s
      {"^i$", "\u0130", false},       // dotted capital I
      {"^i$", "\u0131", false},       // dotless small i
      {"^I$", "i", true},
      {"^ss$", "\u00df", false},      // no full folding
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern, kIgnoreCase).test(c.subject), c.found) << c.pattern << " " << c.subject;
  EXPECT_FALSE(Regex("^s$").test("\u017f"));
}

TEST(Regex, LineFeedIsTheOnlyNewline) {
  struct Case {
    const char* pattern;
    std::uint32_t flags;
    std::string subject;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a.b", kNone, "a\nb", false},
      {"a.b", kNone, "a\rb", true},
      {"a.b", kNone, "a\u2028b", true},
      {"a.b", kDotAll, "a\nb", true},
      {"^b", kMultiline, "a\nb", true},
      {"^b", kMultiline, "a\rb", false},
      {"^b", kMultiline, "a\u2028b", false},
      {"a$", kMultiline, "a\nb", true},
      {"a$", kMultiline, "a\r\nb", false},
      {"^b", kNone, "a\nb", false},
      {"c$", kNone, "abc\n", true},   // before a final "\n"
      {"c$", kNone, "abc\n\n", false},
      {"c$", kNone, "abc\r", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Regex(c.pattern, c.flags).test(c.subject), c.found)
        << c.pattern << " on " << testing::PrintToString(c.subject);
}

TEST(Regex, SearchMatchAndGroups) {
  // Leftmost-first alternation, not the longest.
  EXPECT_EQ(Regex("a|ab").search("ab")->str(), "a");

  const Regex b("b");
  EXPECT_FALSE(b.match("ab"));
  EXPECT_EQ(b.search("ab")->start(), 1u);
  EXPECT_EQ(b.match("ab", 1)->start(), 1u);
  EXPECT_FALSE(b.match("ab", 3));
  EXPECT_FALSE(b.search("ab", 3));
  EXPECT_EQ(b.match("bx")->end(), 1u);  // anchored at the start, not at the end

  // Anchoring covers every top-level alternative, and is not a "^" under
  // multi-line mode.
  const Regex starter(R"(\s*(?:async\s+)?def\s+|class\s+|@)");
  EXPECT_FALSE(starter.match("x class Foo"));
  EXPECT_EQ(starter.match("class Foo")->str(), "class ");
  EXPECT_EQ(starter.match("  async def f")->str(), "  async def ");
  EXPECT_FALSE(Regex("b", kMultiline).match("a\nb"));

  // A search from an offset still sees the left context.
  EXPECT_EQ(Regex(R"((?<=a)b)").search("ab", 1)->start(), 1u);
  EXPECT_FALSE(Regex(R"(\bb)").search("ab", 1));
  EXPECT_FALSE(Regex("^b").search("ab", 1));

  // Absent groups are not empty groups.
  const auto m = Regex("(a)|(b)").search("b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 3u);
  EXPECT_FALSE(m->group(1));
  EXPECT_EQ(m->group(2), "b");
  EXPECT_FALSE(m->group(3));
  const auto e = Regex("(a*)b(c)?").search("xb");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->group(1), "");
  EXPECT_EQ(e->group_start(1), 1u);
  EXPECT_FALSE(e->group(2));
}

TEST(Regex, GlobalMatchesFollowFinditer) {
  struct Case {
    const char* pattern;
    std::string subject;
    Spans want;
  };
  const std::vector<Case> cases = {
      {"x*", "abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}},
      {"x*", "\u00e9x", {{0, 0}, {2, 3}, {3, 3}}},  // byte offsets; no stop inside é
      {"", "", {{0, 0}}},
      {"a", "aaa", {{0, 1}, {1, 2}, {2, 3}}},
      {R"(\b)", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
      {"^", "a\nb\n", {{0, 0}}},
      {"z", "abc", {}},
      // After an empty match a non-empty one may start at the same place.
      {"|a", "a", {{0, 0}, {0, 1}, {1, 1}}},
      {R"(\b|b)", "ab", {{0, 0}, {1, 2}, {2, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans(Regex(c.pattern), c.subject), c.want) << c.pattern;
  // Multi-line "^" also matches after a final "\n".
  EXPECT_EQ(spans(Regex("^", kMultiline), "a\nb\n"), (Spans{{0, 0}, {2, 2}, {4, 4}}));
  EXPECT_EQ(spans(Regex(R"(^\s*$)", kMultiline), "a\n\n"), (Spans{{2, 3}, {3, 3}}));
}

TEST(Regex, SubSplitAndEarlyStop) {
  EXPECT_EQ(Regex("x*").sub("abxd", "-"), "-a-b--d-");
  EXPECT_EQ(Regex("|a").sub("ab", "-"), "---b-");
  EXPECT_EQ(Regex(",").sub("a,b,", ""), "ab");
  const Regex pair(R"((\w+)=(\w+)?)");
  EXPECT_EQ(pair.sub("a=1 b= c=3",
                     [](const Match& m) {
                       return std::string(*m.group(1)) + ":" +
                              std::string(m.group(2).value_or("<none>"));
                     }),
            "a:1 b:<none> c:3");
  // Chained replacements run on the previous output.
  const std::string once = Regex("a").sub("aab", "b");
  EXPECT_EQ(Regex("bb").sub(once, "c"), "cb");

  using V = std::vector<std::string>;
  EXPECT_EQ(strings(Regex(",").split(",a,,b,")), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(strings(Regex("x*").split("abxd")), (V{"", "a", "b", "", "d", ""}));
  EXPECT_EQ(strings(Regex(",").split("")), V{""});

  std::vector<std::string> seen;
  Regex(R"(\d)").for_each("1a2b3", [&](const Match& m) {
    seen.emplace_back(m.str());
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (V{"1", "2"}));
}

TEST(Regex, NestedUseInsideCallbacks) {
  // A callback may run other patterns (with more groups) on the same thread.
  const Regex outer(R"(\w+)");
  const Regex inner(R"((a)(b)?(c)?(d)?(e)?(f)?(g)?(h)?(i)?(j)?(k)?(l)?(m)?(n)?(o)?(p)?(q)?(r)?)");
  std::string got = outer.sub("ab xy abc", [&](const Match& m) {
    auto g = inner.search(m.str());
    return g ? std::string(g->group(2).value_or("-")) : std::string("?");
  });
  EXPECT_EQ(got, "b ? b");
}

TEST(Regex, EngineFailuresAreErrorsNotMisses) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_THROW(Regex("a{2,1}"), RegexError);
  EXPECT_THROW(Regex("a").search("\xff"), RegexError);
  EXPECT_THROW(Regex("a").find_all("ok\xc0\xaf"), RegexError);
  EXPECT_THROW(Regex("a").search("\u00e9a", 1), RegexError);  // inside "é"
  // Endless recursion: the JIT runs out of stack, the interpreter then
  // reports the loop; neither may read as "no match".
  EXPECT_THROW(Regex("(?:(?R)|a)").search("aaab"), RegexError);
}

TEST(Regex, DeepBacktrackingStillMatches) {
  std::string s(200000, 'a');
  s += 'c';
  const auto m = Regex("(a|b)*c").search(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 0u);
  EXPECT_EQ(m->end(), s.size());
}

// A thread's first matches may all be interpreted; a deep JIT match after
// them still gets its large stack.
TEST(Regex, DeepJitMatchAfterInterpretedOnes) {
  std::string s(200000, 'a');
  s += 'c';
  std::optional<std::size_t> end;
  std::thread([&] {
    EXPECT_TRUE(Regex("a", kNoJit).search("xa"));
    if (auto m = Regex("(a|b)*c").search(s)) end = m->end();
  }).join();
  EXPECT_EQ(end, s.size());
}

TEST(Regex, SharedBetweenThreads) {
  const Regex re(R"((\w+)@(\w+))");
  std::string subject;
  for (int k = 0; k < 2000; ++k) subject += "user" + std::to_string(k) + "@host x ";
  const Spans want = spans(re, subject);
  ASSERT_EQ(want.size(), 2000u);
  std::vector<Spans> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = spans(re, subject); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

TEST(Regex, MovedObjectsKeepWorking) {
  Regex a("b+");
  Regex b(std::move(a));
  EXPECT_EQ(b.match("bbx", 0)->str(), "bb");
  Regex c("z");
  c = std::move(b);
  EXPECT_EQ(c.search("abb")->str(), "bb");
}

}  // namespace
}  // namespace korvane
