// Helpers for reading loosely typed JSON values the way the product's rules
// describe them (truthiness, int(), str()), and for slices with negative counts.
#pragma once

#include "common/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

// False for null, false, 0, 0.0, -0.0, "", [], {}; true otherwise.
bool truthy(const Json& j);

// int() of a JSON value: integers as they are, bools 1/0, floats truncated
// (NaN/inf fail), text by parse_int_text; null, arrays and objects fail.
// Results beyond int64 fail.
std::optional<std::int64_t> to_int(const Json& j);
// Same, but integers and texts beyond int64 saturate instead of failing.
std::optional<std::int64_t> to_int_saturating(const Json& j);

// Text rule of int(): trims white space, optional sign, ASCII digits with
// single "_" between digits ("1_000"). "", "12.5", "abc" fail.
std::optional<std::int64_t> parse_int_text(std::string_view s);

// float() of a JSON value (numbers and bools; text like Python float()).
std::optional<double> to_float(const Json& j);

// str() of a scalar for printed lines: null -> None, True/False, ints in
// decimal, floats as float_repr, strings unchanged; containers in repr form.
std::string py_str(const Json& j);
// repr() of a text: single quotes unless it holds ' and no ", escapes, \xhh.
std::string py_repr(std::string_view s);

// [start:stop] on a sequence of length len: negative indexes count from the
// end, results clamp to [0, len], empty when begin >= end.
std::pair<std::size_t, std::size_t> py_slice(std::size_t len,
                                             std::optional<std::ptrdiff_t> start,
                                             std::optional<std::ptrdiff_t> stop);

// Floor division and modulo for signed operands (Python-like // and %).
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// "%.Nf" in the C locale with correct rounding (0.05 -> "0.1" at N=1).
std::string format_fixed(double x, int decimals);

// round() to the nearest integer, ties to even.
double round_half_even(double x);

}  // namespace korvane
