/*
 * Reads loosely typed JSON values the way Python reads them: as truth values, as int() and as
 * float(). It also supplies slice clamping, floor division and modulo, fixed-point formatting and
 * ties-to-even rounding. Texts go through scan_int_text or parse_float_text. Both trim with strip,
 * take one optional sign, and allow single underscores between digits. json_to_int dispatches on
 * the JSON type. Its saturate flag is the only difference between to_int and to_int_saturating:
 * out-of-range values either clamp to the int64 limits or fail. None of the helpers keep state.
 */
#include "common/pyvalue.h"

#include "common/text.h"


#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace korvane {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Digits with single "_" between digits, as int() and float() accept them.
bool underscores_well_placed(std::string_view s) {
  // An empty text passes; callers reject emptiness themselves. "1__0", "_1" and "1_" fail because
  // one of their underscores lacks a digit on one side.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') continue;
    const bool digit_before = i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9';
    const bool digit_after = i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9';
    if (!digit_before || !digit_after) return false;
  }
  return true;
}

// When overflow is set, value is meaningless; negative tells the caller whether to saturate to
// kMin or to kMax.
struct IntText {
  bool ok = false;
  bool overflow = false;
  bool negative = false;
  std::int64_t value = 0;
};

IntText scan_int_text(std::string_view s) {
  IntText r;
  s = strip(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    r.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign has already been removed, so "+-1" and "- 1" reach the digit loop with a non-digit
  // first and fail there.
  if (s.empty() || s.front() == '_' || !underscores_well_placed(s)) return r;
  std::int64_t v = 0;
  for (char ch : s) {
    if (ch == '_') continue;
    if (ch < '0' || ch > '9') return r;
    const int d = ch - '0';
    // Accumulate towards the sign so that INT64_MIN is reachable.
    if (!r.overflow && (__builtin_mul_overflow(v, 10, &v) ||
                        (r.negative ? __builtin_sub_overflow(v, d, &v)
                                    : __builtin_add_overflow(v, d, &v)))) {
      // After overflow the arithmetic stops, but every later character is still checked. So
      // "99999999999999999999x" fails rather than saturating.
      r.overflow = true;
    }
  }
  r.ok = true;
  r.value = v;
  return r;
}

std::optional<std::int64_t> float_to_int(double x, bool saturate) {
  if (!std::isfinite(x)) return std::nullopt;
  // Truncation goes toward zero: 12.9 gives 12 and -3.7 gives -3.
  const double t = std::trunc(x);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (t >= 9223372036854775808.0) return saturate ? std::optional(kMax) : std::nullopt;
  // -2^63 itself fits in int64, so only values strictly below it fail or saturate.
  if (t < -9223372036854775808.0) return saturate ? std::optional(kMin) : std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> json_to_int(const Json& j, bool saturate) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return j.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return j.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // An unsigned value above INT64_MAX, such as 18446744073709551615, fails, or saturates to
      // kMax.
      if (u <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int64_t>(u);
      return saturate ? std::optional(kMax) : std::nullopt;
    }
    case Json::value_t::number_float:
      return float_to_int(j.get<double>(), saturate);
    case Json::value_t::string: {
      const IntText r = scan_int_text(j.get_ref<const std::string&>());
      if (!r.ok) return std::nullopt;
      if (r.overflow) {
        if (!saturate) return std::nullopt;
        return r.negative ? kMin : kMax;
      }
      return r.value;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> parse_float_text(std::string_view s) {
  s = strip(s);
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // A second sign is refused here, since from_chars would not see the first one.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  // from_chars also takes "nan(...)" and hexadecimal-free forms like float();
  // the parenthesised NaN payload is not something float() reads.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  if (!underscores_well_placed(body)) return std::nullopt;
  std::string clean;
  clean.reserve(body.size());
  for (char ch : body) {
    if (ch != '_') clean += ch;
  }
  double v = 0;
  // from_chars must consume the whole cleaned text, so trailing junk fails. "0x1p3" stops after
  // the "0". The spellings inf, infinity and nan are read case-insensitively.
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (r.ptr != clean.data() + clean.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small gives zero, as float() does.
    v = std::strtod(clean.c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  // The sign is applied after parsing, which gives both "-inf" and -0.0.
  return negative ? -v : v;
}

}  // namespace

bool truthy(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      // NaN is true: it does not compare equal to zero.
      return j.get<double>() != 0.0;
    case Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    default:
      // Any other value type counts as true.
      return true;
  }
}

std::optional<std::int64_t> to_int(const Json& j) { return json_to_int(j, false); }

std::optional<std::int64_t> to_int_saturating(const Json& j) { return json_to_int(j, true); }

std::optional<std::int64_t> parse_int_text(std::string_view s) {
  const IntText r = scan_int_text(s);
  if (!r.ok || r.overflow) return std::nullopt;
  return r.value;
}

std::optional<double> to_float(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return j.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(j.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(j.get<std::uint64_t>());
    case Json::value_t::number_float:
      return j.get<double>();
    case Json::value_t::string:
      return parse_float_text(j.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::pair<std::size_t, std::size_t> py_slice(std::size_t len, std::optional<std::ptrdiff_t> start,
                                             std::optional<std::ptrdiff_t> stop) {
  const auto n = static_cast<std::ptrdiff_t>(len);
  // A negative index gets len added once and is then clamped to [0, len]. With len 10: -3 gives 7,
  // -20 gives 0, and 12 gives 10.
  auto clamp = [n](std::ptrdiff_t i) -> std::ptrdiff_t {
    if (i < 0) i += n;
    if (i < 0) return 0;
    return i > n ? n : i;
  };
  const std::ptrdiff_t b = start ? clamp(*start) : 0;
  const std::ptrdiff_t e = stop ? clamp(*stop) : n;
  // An empty result sits at b, so [5:3] on length 10 gives {5, 5}.
  if (b >= e) return {static_cast<std::size_t>(b), static_cast<std::size_t>(b)};
  return {static_cast<std::size_t>(b), static_cast<std::size_t>(e)};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw std::domain_error("integer division by zero");
  // kMin / -1 does not fit in int64, so it throws instead of overflowing.
  if (a == kMin && b == -1) throw std::overflow_error("integer division overflow");
  std::int64_t q = a / b;
  // C++ division truncates toward zero. When the remainder is nonzero and the signs differ, the
  // quotient steps down one: 7 / -2 gives -3, then -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw std::domain_error("integer modulo by zero");
  // Any value modulo -1 is 0. Returning early avoids computing kMin % -1, which overflows in C++.
  if (b == -1) return 0;
  std::int64_t r = a % b;
  // The result takes the divisor's sign: -7 % 2 is -1 in C++, and adding 2 gives 1.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

std::string format_fixed(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The largest finite double has 309 integer digits, so the buffer holds it with a modest number
  // of decimals. A request too long for the buffer makes to_chars fail, and that throws.
  char buf[400];
  // to_chars rounds the exact binary value. 0.05 is stored slightly above 0.05, giving "0.1" at
  // one decimal; 2.675 is stored slightly below, giving "2.67" at two.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) throw std::runtime_error("number too long to format");
  return std::string(buf, r.ptr);
}

double round_half_even(double x) { return std::nearbyint(x); }

}  // namespace korvane
