// Text helpers shared by every program. Text is UTF-8 in std::string; every
// length, offset and cut that users see counts code points, never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// --- UTF-8 -----------------------------------------------------------------

// Decodes bytes as UTF-8 and drops every invalid sequence, keeping the valid
// byte after a bad one (E2 82 41 -> "A"). A leading BOM is kept.
std::string decode_utf8_lossy(std::string_view bytes);

// True when the whole text is well-formed UTF-8 (no overlongs, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// "\r\n" -> "\n", then a lone "\r" -> "\n". Run it after the lossy decode:
// dropping a byte between "\r" and "\n" must not add a line.
std::string normalize_newlines(std::string_view text);

// --- code points -------------------------------------------------------------

std::size_t cp_len(std::string_view s);
// Byte index of code point n, or s.size() when the text is shorter.
std::size_t cp_offset(std::string_view s, std::size_t n);
// The first n code points.
std::string_view cp_prefix(std::string_view s, std::size_t n);
// The k-th code point (0-based); 0 when out of range.
char32_t cp_at(std::string_view s, std::size_t k);
// Decodes the code point at byte index i and advances i past it.
char32_t cp_next(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

// Pads with blanks to a width counted in code points ("{:<35}", "{:>10}").
std::string pad_right(std::string_view s, std::size_t width);
std::string pad_left(std::string_view s, std::size_t width);

// --- lines -------------------------------------------------------------------

// Splits at "\n", "\r\n", "\r", VT, FF, FS, GS, RS, NEL, LS and PS. A trailing
// boundary gives no empty last line; "" gives no lines. With `max_lines`, only
// the first that many lines, without reading further.
std::vector<std::string_view> splitlines(std::string_view s,
                                         std::size_t max_lines = static_cast<std::size_t>(-1));

// Line number of a match at byte offset off: the count of "\n" before it.
// Other boundaries do not count, so it can disagree with splitlines().
std::size_t row_of(std::string_view s, std::size_t off);

// --- white space, trimming, splitting -------------------------------------

// The one white-space set: U+0009-000D, U+001C-0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_ws(char32_t c);

std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// Trims every leading/trailing code point that belongs to `chars` (UTF-8).
std::string_view strip_chars(std::string_view s, std::string_view chars);
std::string_view lstrip_chars(std::string_view s, std::string_view chars);
std::string_view rstrip_chars(std::string_view s, std::string_view chars);

// Splits at runs of white space and drops empty pieces.
std::vector<std::string_view> split_ws(std::string_view s);
// Splits at every occurrence of sep, keeping empty pieces; "" gives {""}.
std::vector<std::string_view> split(std::string_view s, std::string_view sep);

std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string join(const std::vector<std::string_view>& parts, std::string_view sep);

// True when `needle` occurs in `hay` as a contiguous run (the empty text
// occurs everywhere).
inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// --- showing text ------------------------------------------------------------

// The text as a terminal should show it inside one line of a message: control
// characters written as escapes (\n, \r and \t by name, every other C0
// character and DEL as \xhh, a C1 character U+0080-U+009F as \u00hh), the
// line and paragraph separators U+2028 and U+2029 and every format character
// (general category Cf: the bidirectional marks and overrides, zero-width
// characters, the soft hyphen, U+FEFF) as \uhhhh, or as \Uhhhhhhhh beyond
// U+FFFF, and a byte outside well-formed UTF-8 as \xhh, so that a name read
// from a file can neither break the line, nor reorder or hide what the
// terminal shows, nor send it a command. Hex digits are lower case.
// Backslashes stay as they are. When that form is longer than `max_bytes`,
// it is cut after the last whole character or escape that fits and "\u2026"
// follows.
std::string one_line(std::string_view text, std::size_t max_bytes);
// The same, never cut: a path that the user gave, repeated in a message. A
// path with nothing to escape is shown as it is.
std::string one_line(std::string_view text);

// The text as one word for a POSIX shell: unchanged when it holds only
// characters that never need quoting, else in single quotes, each inner quote
// written as '"'"'.
std::string shell_quote(std::string_view text);

// --- case ----------------------------------------------------------------------

// Full Unicode case mappings, root locale (İ -> i̇, ß -> SS, final sigma).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// The Unicode Uppercase property of one code point.
bool is_upper(char32_t c);
// True when the text is not empty and holds only the ASCII digits 0-9.
bool is_ascii_digits(std::string_view s);

}  // namespace korvane
