/*
 * GoogleTest cases for the pyvalue helpers. Most tests build a table of inputs with expected
 * results and check each row in a loop, streaming the input into the failure message so a failing
 * row names itself. They cover truthiness, conversion of texts and JSON values in exact and
 * saturating modes, str and repr printing, slice clamping, floor division and modulo, fixed
 * formatting, and ties-to-even rounding.
 */
#include "common/pyvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

// Int64 limits, used as expected values at the edges of range.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(PyValue, Truthiness) {
  const char* falsy[] = {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"};
  const char* truthy_texts[] = {"true", "1", "-1", "0.5", "\" \"", "\"0\"", "[0]", "{\"a\": null}",
                                "18446744073709551615"};
  for (const char* t : falsy) EXPECT_FALSE(truthy(Json::parse(t))) << t;
  for (const char* t : truthy_texts) EXPECT_TRUE(truthy(Json::parse(t))) << t;
  // NaN is truthy because it compares unequal to zero.
  EXPECT_TRUE(truthy(Json(std::nan(""))));
}

TEST(PyValue, IntOfText) {
  struct Case {
    const char* in;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"1_000", 1000},
      {" 42 ", 42},
      {"-7", -7},
      {"+3", 3},
      {"\xc2\xa0" "12\xe3\x80\x80", 12},
      {"\x1c" "5\x1f", 5},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"12.5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"- 1", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int_text(c.in), c.want) << c.in;
}

TEST(PyValue, IntOfJsonValues) {
  struct Case {
    Json in;
    std::optional<std::int64_t> exact;
    std::optional<std::int64_t> saturated;
  };
  // Each row checks the exact result and the saturating result. 1e300 fails exactly but saturates
  // to kMax. NaN and infinity fail in both modes, since non-finite floats are rejected before
  // saturation applies.
  const Case cases[] = {
      {Json(12), 12, 12},
      {Json(true), 1, 1},
      {Json(false), 0, 0},
      {Json(12.9), 12, 12},
      {Json(-3.7), -3, -3},
      {Json(1e3), 1000, 1000},
      {Json(1e300), std::nullopt, kMax},
      {Json(-1e300), std::nullopt, kMin},
      {Json(std::nan("")), std::nullopt, std::nullopt},
      {Json(std::numeric_limits<double>::infinity()), std::nullopt, std::nullopt},
      {Json(18446744073709551615ULL), std::nullopt, kMax},
      {Json("99999999999999999999"), std::nullopt, kMax},
      {Json("-99999999999999999999"), std::nullopt, kMin},
      {Json(" 7 "), 7, 7},
      {Json("x"), std::nullopt, std::nullopt},
      {Json(nullptr), std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt, std::nullopt},
      {Json::object(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_int(c.in), c.exact) << c.in.dump();
    EXPECT_EQ(to_int_saturating(c.in), c.saturated) << c.in.dump();
  }
}

TEST(PyValue, FloatOfJsonValues) {
  struct Case {
    Json in;
    std::optional<double> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows cover the strtod fallback for out-of-range exponents, the refusal of "nan(1)",
  // misplaced underscores as in "in_f", a doubled sign, and hex text, which from_chars stops
  // reading at the x.
  const Case cases[] = {
      {Json("1.5"), 1.5},      {Json(" 2 "), 2.0},      {Json("1e3"), 1000.0},
      {Json("inf"), inf},      {Json("-Infinity"), -inf}, {Json("1_0.5"), 10.5},
      {Json(".5"), 0.5},       {Json("5."), 5.0},       {Json("1e400"), inf},
      {Json("1e-400"), 0.0},   {Json("1e1_0"), 1e10},   {Json("."), std::nullopt},
      {Json("nan(1)"), std::nullopt}, {Json("in_f"), std::nullopt},
      {Json("+-1"), std::nullopt}, {Json("0x1p3"), std::nullopt}, {Json(""), std::nullopt},
      {Json(3), 3.0},          {Json(true), 1.0},       {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_float(c.in), c.want) << c.in.dump();
  // NaN is checked on its own because NaN never compares equal, so EXPECT_EQ would fail.
  auto nan = to_float(Json("nan"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(PyValue, StrAndRepr) {
  EXPECT_EQ(py_str(Json(nullptr)), "None");
  EXPECT_EQ(py_str(Json(true)), "True");
  EXPECT_EQ(py_str(Json(false)), "False");
  EXPECT_EQ(py_str(Json(-5)), "-5");
  EXPECT_EQ(py_str(Json(1e16)), "1e+16");
  EXPECT_EQ(py_str(Json(2.0)), "2.0");
  EXPECT_EQ(py_str(Json(std::numeric_limits<double>::infinity())), "inf");
  EXPECT_EQ(py_str(Json("it's")), "it's");
  // Strings inside containers come back quoted by py_repr, object keys included, and "it's" takes
  // double quotes.
  EXPECT_EQ(py_str(Json::parse(R"([1, "a", null, true, 1.5, {"k": "it's"}])")),
            R"([1, 'a', None, True, 1.5, {'k': "it's"}])");

  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"a", "'a'"},
      {"it's", R"("it's")"},
      {"say \"hi\"", R"('say "hi"')"},
      {"both ' \"", R"('both \' "')"},
      {"tab\tnl\n\r", R"('tab\tnl\n\r')"},
      {"\\", R"('\\')"},
      {" ", "' '"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_repr(c.in), c.want) << c.in;
  }
  // NUL, DEL, NBSP, é, ZWSP, LS, 😀, a tag character, private use, unassigned.
  static constexpr char kMixed[] =
      "\x00\x7f\xc2\xa0\xc3\xa9\xe2\x80\x8b\xe2\x80\xa8\xf0\x9f\x98\x80\xf3\xa0\x80\x81\xee\x80\x80"
      "\xcd\xb8";
  const std::string mixed(kMixed, sizeof kMixed - 1);
  EXPECT_EQ(py_repr(mixed),
            "'\\x00\\x7f\\xa0\xc3\xa9\\u200b\\u2028\xf0\x9f\x98\x80\\U000e0001\\ue000\\u0378'");
}

TEST(PyValue, Slices) {
  using Range = std::pair<std::size_t, std::size_t>;
  struct Case {
    std::size_t len;
    std::optional<std::ptrdiff_t> start, stop;
    Range want;
  };
  // With len 0 and start -1, the index becomes -1 + 0 and clamps to 0, giving the empty range {0,
  // 0}.
  const Case cases[] = {
      {10, std::nullopt, 3, {0, 3}},
      {10, std::nullopt, -3, {0, 7}},
      {10, std::nullopt, 20, {0, 10}},
      {10, std::nullopt, -20, {0, 0}},
      {10, 0, std::nullopt, {0, 10}},
      {10, -2, std::nullopt, {8, 10}},
      {10, 2, std::nullopt, {2, 10}},
      {10, -20, std::nullopt, {0, 10}},
      {10, 12, std::nullopt, {10, 10}},
      {10, 5, 3, {5, 5}},
      {0, -1, std::nullopt, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_slice(c.len, c.start, c.stop), c.want)
        << c.len << " " << c.start.value_or(999) << " " << c.stop.value_or(999);
  }
}

TEST(PyValue, Arithmetic) {
  EXPECT_EQ(floor_div(7, -2), -4);
  EXPECT_EQ(floor_div(-7, 2), -4);
  EXPECT_EQ(floor_div(7, 2), 3);
  EXPECT_EQ(floor_div(-8, 2), -4);
  EXPECT_EQ(floor_mod(7, -2), -1);
  EXPECT_EQ(floor_mod(-7, 2), 1);
  // The early return for -1 keeps kMin % -1 from overflowing.
  EXPECT_EQ(floor_mod(kMin, -1), 0);
  EXPECT_THROW(floor_div(1, 0), std::domain_error);

  struct Case {
    double x;
    const char* one;
    const char* two;
  };
  // 0.05 and 2.675 round differently, because one is stored just above its decimal value and the
  // other just below.
  const Case cases[] = {
      {0.004, "0.0", "0.00"},   {1.237, "1.2", "1.24"},    {0.05, "0.1", "0.05"},
      {12.96, "13.0", "12.96"}, {-0.04, "-0.0", "-0.04"},  {2.675, "2.7", "2.67"},
      {1e20, "100000000000000000000.0", "100000000000000000000.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_fixed(c.x, 1), c.one) << c.x;
    EXPECT_EQ(format_fixed(c.x, 2), c.two) << c.x;
  }
  // Exact ties go to the even neighbour: 0.5 gives 0, 2.5 gives 2, and -1.5 gives -2.
  EXPECT_EQ(round_half_even(0.5), 0.0);
  EXPECT_EQ(round_half_even(1.5), 2.0);
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(-1.5), -2.0);
  EXPECT_EQ(round_half_even(2.6), 3.0);
}

}  // namespace
}  // namespace korvane
