/*
 * Tests the text helpers from common/text.h: lossy UTF-8 decoding, newline normalization,
 * code-point indexing and padding, line splitting, white-space sets, stripping, splitting and
 * joining, full case mapping, and the escaped single-line display form. Most tests run a table of
 * input and expected output through a loop and print the input with each failure, so the failing
 * row can be found. Some checks tie helpers together: decoded output must pass is_valid_utf8,
 * normalize_newlines is checked on decoder output, and a limited splitlines is compared with
 * prefixes of the unlimited split.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using Lines = std::vector<std::string_view>;

TEST(DecodeUtf8Lossy, DropsEachInvalidSequenceAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  // Literals such as "\xe2\x82" "A" are split so the hex escape stops before a following hex
  // letter; the NUL row gives an explicit length because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"\xe2\x82" "A", "A"},              // the valid byte after a bad one stays
      {"\xc0\xaf", ""},                    // overlong
      {"\xed\xa0\x80", ""},                // encoded surrogate
      {"\xf4\x90\x80\x80", ""},            // above U+10FFFF
      {"abc\xe2\x82", "abc"},              // cut at the end
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // a BOM is kept
      {"\xc3\xa9\xffx\xf0\x9f\x98\x80", "\xc3\xa9x\xf0\x9f\x98\x80"},
      {"abcdefghijklmnop\xffq", "abcdefghijklmnopq"},  // after a long ASCII run
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // Random byte strings; the expected texts are those of a strict
      // decoder told to ignore errors.
      {"\xbf\xed\x90\x0a\x0d\xff\x80\xe1\xa0\x0a\xf5\xc1\x0a\x0d\xef\xef", "\x0a\x0d\x0a\x0a\x0d"},
      {"\xc2\x0d\xff\xef\x0a\xa0\x80\xc2", "\x0d\x0a"},
      {"\x0a\xa0\xa0\xed\x0a\xc2\x0a\xff\xbf\xdf\xef\xbf\xff\x80\xa0\xdf\xff\x8f\xc0\x80\xa0\xa0"
       "\x90\xc1",
       "\x0a\x0a\x0a"},
      {"\xc2\xc0\xa9\xc2\x0d\xa0\xdf\xf5\xf4\xe0\x85\xf0\xdf\x9f\x0d", "\x0d\xdf\x9f\x0d"},
      {"\xff\xa0\xe0\xe0\xa9\xe1\x9f\xf4", ""},
      {"\xf0\x0d\x0d\xc3\xf4\xa9\x8f\x0d\x0a\x85\xa9\xdf\x90\xa0\x8f\xf0\xdf\xa9\xed\x8f\xe1\x41"
       "\xf0\xe1",
       "\x0d\x0d\x0d\x0a\xdf\x90\xdf\xa9\x41"},
      {"\x9f\x80\xf4\x0a\xc1\xdf\xbf\x85\xc2\xed\xed", "\x0a\xdf\xbf"},
      {"\x0d\xc0\xf0\xed\xff\xc3\xbf\xef\xff\xc3\xa9\xef\xe1\x8f\xed\xc2\xbf\x0d\xc0\xbf\xc2",
       "\x0d\xc3\xbf\xc3\xa9\xc2\xbf\x0d"},
      {"\x41\xf4\xa0\xc0\xc3\xdf\x41\xbf\xef\xff\xe1\x9f\xa0", "\x41\x41\xe1\x9f\xa0"},
      {"\xbf\xa9\xf5\x9f\x90\x8f\x85\x0a\xf0\x8f\xff\xed\xed\xed\xed\x80", "\x0a"},
  };
  for (const auto& c : cases) {
    const std::string got = decode_utf8_lossy(c.in);
    EXPECT_EQ(got, c.out) << testing::PrintToString(c.in);
    // Whatever bytes were dropped, the decoder's result must itself be valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(got));
    // Ties the decoder to the validator: an input is valid exactly when decoding leaves it
    // unchanged, so a row whose output equals its input must be valid text, and every row that
    // changes must be invalid.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(NormalizeNewlines, RunsAfterTheDropSoNoLineIsAdded) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\r\nb", "a\nb"},
      {"a\rb\r", "a\nb\n"},
      {"\r\r\n", "\n\n"},
      {"\n\r", "\n\n"},
      {"no breaks", "no breaks"},
  };
  // A lone "\r" is a break of its own and only the "\r\n" pair collapses: "\r\r\n" gives one break
  // for the first "\r" and one for the pair, and "\n\r" gives two. The decoder runs first so the
  // dropped byte no longer sits between "\r" and "\n" when pairs are matched.
  for (const auto& c : cases) EXPECT_EQ(normalize_newlines(c.in), c.out) << c.in;
  // A bad byte between "\r" and "\n" must not split the pair into two lines.
  EXPECT_EQ(normalize_newlines(decode_utf8_lossy("a\r\xff\nb\rc")), "a\nb\nc");
}

TEST(CodePoints, LengthsOffsetsAndCuts) {
  const std::string s = "h\u00e9\u65e5\U0001F600!";  // 1, 2, 3, 4 and 1 bytes
  EXPECT_EQ(cp_len(s), 5u);
  EXPECT_EQ(cp_len(""), 0u);
  // Byte offsets of each code point: 'h' at 0, the 2-byte one at 1, the 3-byte one at 3, the
  // 4-byte one at 6 and '!' at 10. Index 5 is the end, 11, and index 6, past the count, also gives
  // 11.
  const std::vector<std::size_t> offsets = {0, 1, 3, 6, 10, 11, 11};
  for (std::size_t n = 0; n < offsets.size(); ++n) EXPECT_EQ(cp_offset(s, n), offsets[n]) << n;
  EXPECT_EQ(cp_prefix(s, 3), "h\u00e9\u65e5");
  EXPECT_EQ(cp_prefix(s, 99), s);
  EXPECT_EQ(cp_prefix(s, 0), "");
  EXPECT_EQ(cp_at(s, 0), U'h');
  EXPECT_EQ(cp_at(s, 3), U'\U0001F600');
  // Indexing past the last code point returns 0 instead of failing.
  EXPECT_EQ(cp_at(s, 5), 0u);
  // cp_next decodes at a byte index and moves the index past the whole sequence, here from 1 to 3
  // over a 2-byte character.
  std::size_t i = 1;
  EXPECT_EQ(cp_next(s, i), U'\u00e9');
  EXPECT_EQ(i, 3u);
}

TEST(CodePoints, AppendUtf8AtEveryLengthBoundary) {
  // The first and last code point of each encoded length, 1 to 4 bytes; each must round-trip
  // through cp_next and use up exactly the bytes that append_utf8 wrote, including NUL as a single
  // byte.
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string out;
    append_utf8(out, c);
    ASSERT_TRUE(is_valid_utf8(out)) << static_cast<uint32_t>(c);
    std::size_t i = 0;
    EXPECT_EQ(cp_next(out, i), c);
    EXPECT_EQ(i, out.size());
  }
  std::string euro;
  append_utf8(euro, 0x20AC);
  EXPECT_EQ(euro, "\xe2\x82\xac");
}

TEST(CodePoints, PaddingCountsCodePoints) {
  // The text is 3 code points but 5 bytes, so padding to 5 adds two spaces: widths count code
  // points. A longer text is returned whole, not cut.
  EXPECT_EQ(pad_right("\u00e9t\u00e9", 5), "\u00e9t\u00e9  ");
  EXPECT_EQ(pad_left("\u00d7", 3), "  \u00d7");
  EXPECT_EQ(pad_right("longer", 3), "longer");
  EXPECT_EQ(pad_left("", 2), "  ");
}

TEST(SplitLines, AllBoundariesAndNoEmptyLastLine) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  // An empty text gives no lines and a trailing break adds no empty line, but "\n" alone gives one
  // empty line. In "a\r\r\nb" the lone "\r" ends "a" and the following pair ends an empty line.
  // The row with U+0105, U+2027 and U+2085 shows that a 0x85 byte or an E2 80 prefix inside
  // another character is not a break.
  const std::vector<Case> cases = {
      {"a\nb", {"a", "b"}},
      {"a\n", {"a"}},
      {"", {}},
      {"\n", {""}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
      {"a\x1f" "b", {"a\x1f" "b"}},  // white space, not a boundary
      {"a\u0085b", {"a", "b"}},
      {"a\u2028b\u2029c", {"a", "b", "c"}},
      {"\u0105\u2027\u2085", {"\u0105\u2027\u2085"}},  // 0x85 and E2 80 bytes inside others
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"x\r", {"x"}},
  };
  for (const auto& c : cases) {
    const Lines got = splitlines(c.in);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.out)
        << testing::PrintToString(c.in);
    // A limit gives the first lines of the whole split.
    for (std::size_t max = 0; max <= c.out.size() + 1; ++max) {
      const Lines head = splitlines(c.in, max);
      const std::size_t n = std::min(max, c.out.size());
      EXPECT_EQ(std::vector<std::string>(head.begin(), head.end()),
                std::vector<std::string>(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(n)))
          << testing::PrintToString(c.in) << " max " << max;
    }
  }
}

TEST(RowOf, CountsOnlyLineFeeds) {
  // Byte positions: "a" 0, "\n" 1, "b" 2, "\f" 3, "c" 4, "\r" 5, "d" 6, "\n" 7, "e" 8. Only "\n"
  // advances the row, so "d" is row 1, and any offset at or past the end, 9 or 99, gives the last
  // row, 2.
  const std::string s = "a\nb\fc\rd\ne";
  EXPECT_EQ(row_of(s, 0), 0u);
  EXPECT_EQ(row_of(s, 2), 1u);
  EXPECT_EQ(row_of(s, 6), 1u);  // "d": third line by splitlines, row 1 here
  EXPECT_EQ(row_of(s, 9), 2u);
  EXPECT_EQ(row_of(s, 99), 2u);
}

TEST(IsWs, ExactlyTheProjectSetOverAllCodePoints) {
  std::vector<char32_t> got;
  // Scans every code point up to U+10FFFF and keeps the matches in ascending order.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_ws(c)) got.push_back(c);
  // The expected list is built in ascending order as well, because vector equality is order
  // sensitive; 0x1C to 0x1F count as white space here, although splitlines breaks only at 0x1C to
  // 0x1E.
  std::vector<char32_t> want;
  for (char32_t c = 0x09; c <= 0x0D; ++c) want.push_back(c);
  for (char32_t c = 0x1C; c <= 0x20; ++c) want.push_back(c);
  want.insert(want.end(), {0x85, 0xA0, 0x1680});
  for (char32_t c = 0x2000; c <= 0x200A; ++c) want.push_back(c);
  want.insert(want.end(), {0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
  EXPECT_EQ(got, want);
}

TEST(Strip, WhiteSpaceAndCharacterSets) {
  EXPECT_EQ(strip(" \u3000x y\u2028 "), "x y");
  EXPECT_EQ(strip("\x1f a\x1c"), "a");
  // Zero-width space and U+180E are not in the set, so strip leaves them.
  EXPECT_EQ(strip("\u200b a"), "\u200b a");  // zero-width space is not white space
  EXPECT_EQ(strip("\u180e"), "\u180e");
  EXPECT_EQ(strip(" \t\n "), "");
  EXPECT_EQ(lstrip("  a  "), "a  ");
  EXPECT_EQ(rstrip("  a\u00a0"), "  a");
  EXPECT_EQ(rstrip("\u00e9\u3000"), "\u00e9");

  struct Case {
    std::string in, chars, both, left, right;
  };
  // The chars argument is a set of code points, not a substring: "xy" removes every x and y at
  // either end, so "xyx" is emptied, a multibyte "é" is removed as a whole code point, and an
  // empty set removes nothing.
  const std::vector<Case> cases = {
      {"//a/b//", "/", "a/b", "a/b//", "//a/b"},
      {"##  Title", "#", "  Title", "  Title", "##  Title"},
      {"a...", ".", "a", "a...", "a"},
      {"__init__", "_", "init", "init__", "__init"},
      {"\u00e9a\u00e9", "\u00e9", "a", "a\u00e9", "\u00e9a"},
      {"xyx", "xy", "", "", ""},
      {"abc", "", "abc", "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_chars(c.in, c.chars), c.both) << c.in;
    EXPECT_EQ(lstrip_chars(c.in, c.chars), c.left) << c.in;
    EXPECT_EQ(rstrip_chars(c.in, c.chars), c.right) << c.in;
  }
}

TEST(Split, WhiteSpaceRunsAndSeparators) {
  auto strings = [](const Lines& v) { return std::vector<std::string>(v.begin(), v.end()); };
  using V = std::vector<std::string>;
  // Runs of white space of any kind count as one separator and produce no empty pieces, so empty
  // or all-blank input gives no words; U+180E stays a word.
  EXPECT_EQ(strings(split_ws(" a\tb\u00a0c \u180e d\u3000")), (V{"a", "b", "c", "\u180e", "d"}));
  EXPECT_EQ(strings(split_ws("")), V{});
  EXPECT_EQ(strings(split_ws(" \n ")), V{});

  struct Case {
    std::string in, sep;
    V out;
  };
  // Unlike split_ws, split keeps empty fields, so "" gives one empty field and a separator at
  // either end gives an empty field there.
  const std::vector<Case> cases = {
      {"a//b", "/", {"a", "", "b"}},
      {"", "/", {""}},
      {"abc", "/", {"abc"}},
      {"/a/", "/", {"", "a", ""}},
      {"a::b::", "::", {"a", "b", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(split(c.in, c.sep)), c.out) << c.in;
  // An empty separator cannot split and is rejected with std::invalid_argument.
  EXPECT_THROW(split("a", ""), std::invalid_argument);

  // Empty items still get their separator around them, and a single item or none gives no
  // separator at all.
  EXPECT_EQ(join(V{"a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(join(Lines{"x"}, "/"), "x");
  EXPECT_EQ(join(V{}, "/"), "");
}

TEST(Case, FullMappingsInTheRootLocale) {
  struct Case {
    std::string in, lower, upper;
  };
  // Mappings can change length or count: "İ" lowers to "i" plus a combining dot, "ß" uppers to
  // "SS" and "ﬁ" to "FI". Σ lowers to ς only at the end of a word after a letter; a Σ standing
  // alone lowers to σ. The Kelvin sign lowers to ASCII k but stays unchanged in upper case.
  const std::vector<Case> cases = {
      {"MiXeD_1", "mixed_1", "MIXED_1"},
      {"\u0130", "i\u0307", "\u0130"},  // İ lowers to two code points
      {"\u039f\u0394\u039f\u03a3_\u03a6\u03a9\u03a3", "\u03bf\u03b4\u03bf\u03c2_\u03c6\u03c9\u03c2",
       "\u039f\u0394\u039f\u03a3_\u03a6\u03a9\u03a3"},  // final sigma
      {"\u03a3\u0391 \u03a3", "\u03c3\u03b1 \u03c3", "\u03a3\u0391 \u03a3"},
      {"\u00df\u017f\ufb01", "\u00df\u017f\ufb01", "SSSFI"},
      {"\u212a", "k", "\u212a"},  // Kelvin sign
      {"po\u017ft", "po\u017ft", "POST"},
      {"\u01c5", "\u01c6", "\u01c4"},
      {"\u2160", "\u2170", "\u2160"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    // "poſt" uppers to "POST" and lowering that gives "post", not the input, so a round trip
    // through both mappings can change the text.
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  // upper then lower is not the identity
  EXPECT_EQ(to_lower(to_upper("po\u017ft")), "post");
}

TEST(Case, UppercaseProperty) {
  struct Case {
    char32_t c;
    bool upper;
  };
  // ǅ is titlecase, not upper, while the Roman numeral one counts as uppercase although it is a
  // number.
  const std::vector<Case> cases = {
      {U'A', true},      {U'Z', true},      {U'a', false},      {U'1', false},
      {U'_', false},     {U'\u00c9', true}, {U'\u01c5', false},  // titlecase ǅ
      {U'\u2160', true},  // Roman numeral one
      {U'\u00e9', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_upper(c.c), c.upper) << static_cast<uint32_t>(c.c);
}

TEST(IsAsciiDigits, WholeTextOfDigits) {
  EXPECT_TRUE(is_ascii_digits("001"));
  // An empty text is not digits, and neither is a sign or a non-ASCII digit such as superscript
  // two.
  EXPECT_FALSE(is_ascii_digits(""));
  EXPECT_FALSE(is_ascii_digits("12a"));
  EXPECT_FALSE(is_ascii_digits("-1"));
  EXPECT_FALSE(is_ascii_digits("\u00b2"));
}


TEST(OneLine, EscapesControlCharactersAndCutsLongTexts) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string shown;
  };
  const std::string kilo(1024, 'a');
  const Case cases[] = {
      {"/srv/app", 1024, "/srv/app"},
      {"", 1024, ""},
      {"/b/caf\u00e9 \u65e5\u672c \xf0\x9f\x98\x80", 1024,
       "/b/caf\u00e9 \u65e5\u672c \xf0\x9f\x98\x80"},
      {"back\\slash", 1024, "back\\slash"},
      // C0 characters: three by name, the rest as \xhh; DEL too.
      {"a\nb\rc\td", 1024, "a\\nb\\rc\\td"},
      {"\x1b]0;title\x07\x1b[2J", 1024, "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("nul\0x", 5), 1024, "nul\\x00x"},
      {"\x01\x1f\x7f", 1024, "\\x01\\x1f\\x7f"},
      // C1 characters (two bytes in UTF-8) as \u00hh.
      {"\xc2\x80\xc2\x85\xc2\x9b[2J\xc2\x9f", 1024, "\\u0080\\u0085\\u009b[2J\\u009f"},
      {"\xc2\xa0", 1024, "\xc2\xa0"},
      // Line and paragraph separators and format characters (Cf), which
      // break the line, reorder it or hide a difference, as \uhhhh, or as
      // \Uhhhhhhhh beyond U+FFFF.
      {"a\u2028b\u2029c", 1024, "a\\u2028b\\u2029c"},
      {"/a/\u202egpj.sh", 1024, "/a/\\u202egpj.sh"},
      {"\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069", 1024,
       "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
      {"x\u200by\u2060z\ufeff\u00ad", 1024, "x\\u200by\\u2060z\\ufeff\\u00ad"},
      {"\U000e0001\U000e0041\U000110bd", 1024, "\\U000e0001\\U000e0041\\U000110bd"},
      // Neighbours that a terminal draws as themselves stay.
      {"\u2027\u202f\u2070 \u00ac\u200a", 1024, "\u2027\u202f\u2070 \u00ac\u200a"},
      // Bytes outside well-formed UTF-8, each as \xhh.
      {"a\x9b" "b\xff", 1024, "a\\x9bb\\xff"},
      {"\xe2\x82" "A", 1024, "\\xe2\\x82A"},
      // Cut after max_bytes of the shown form, never inside a character or
      // an escape.
      {kilo, 1024, kilo},
      {kilo + "b", 1024, kilo + "\u2026"},
      {std::string(1023, 'a') + "\u00e9", 1024, std::string(1023, 'a') + "\u2026"},
      {std::string(1022, 'a') + "\u00e9", 1024, std::string(1022, 'a') + "\u00e9"},
      {std::string(1022, 'a') + "\x1b", 1024, std::string(1022, 'a') + "\u2026"},
      {std::string(1020, 'a') + "\x1b", 1024, std::string(1020, 'a') + "\\x1b"},
      {std::string(1019, 'a') + "\u202e", 1024, std::string(1019, 'a') + "\u2026"},
      {std::string(1018, 'a') + "\u202e", 1024, std::string(1018, 'a') + "\\u202e"},
      {std::string(1015, 'a') + "\U000e0001", 1024, std::string(1015, 'a') + "\u2026"},
      {std::string(1014, 'a') + "\U000e0001", 1024, std::string(1014, 'a') + "\\U000e0001"},
      {std::string(5000, '\n'), 8, "\\n\\n\\n\\n\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_line(c.text, c.max_bytes), c.shown) << c.text.substr(0, 40);
  }
}

TEST(OneLine, WithoutALimitNothingIsCut) {
  // The path is far beyond 1024 bytes and is still returned whole, so the default has no limit;
  // escaping still applies.
  const std::string path = "/" + std::string(5000, 'p');
  EXPECT_EQ(one_line(path), path);
  EXPECT_EQ(one_line(path + "\n\u2029"), path + "\\n\\u2029");
  EXPECT_EQ(one_line(""), "");
}

}  // namespace
}  // namespace korvane
