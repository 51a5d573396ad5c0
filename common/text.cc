/*
 * Implements the text helpers declared in the header directly on UTF-8 bytes. ICU's U8_NEXT
 * decodes characters and reports ill-formed sequences, and a byte counts as the start of a code
 * point whenever it is not a 10xxxxxx continuation byte. scan_utf8 drives both the lossy decode
 * and the validity check, handing each bad byte range to a callback. cp_next and prev_start step
 * one code point forward or back and underlie the stripping and splitting helpers. one_line
 * decodes on its own so it can escape each character as it goes, while splitlines finds boundaries
 * byte by byte; returned views point into the caller's text.
 */
#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace korvane {
namespace {

// U8_NEXT takes 32-bit indexes; texts past 2 GiB are walked in windows that
// move on at a code point boundary well before the window ends, so no
// sequence is ever cut by a window edge.
constexpr std::size_t kWindow = std::size_t{1} << 30;

// Calls on_bad(start, end) for every ill-formed sequence, in order, and stops
// early when it returns false. Returns false when it was stopped.
template <typename OnBad>
bool scan_utf8(std::string_view bytes, OnBad on_bad) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t base = 0;
  while (base < n) {
    const std::size_t rest = n - base;
    // len bounds how far U8_NEXT may read and must fit int32_t, while stop is where this window's
    // walk ends: with 3 GiB left, len is INT32_MAX and stop is 1 GiB, so a sequence begun just
    // before stop still has room to finish.
    const auto len = static_cast<int32_t>(std::min<std::size_t>(rest, INT32_MAX));
    const std::size_t stop = rest > INT32_MAX ? kWindow : rest;
    const uint8_t* p = data + base;
    int32_t i = 0;
    while (static_cast<std::size_t>(i) < stop) {
      if (p[i] < 0x80) {
        // ASCII runs need no decoding; skip them eight bytes at a time.
        ++i;
        while (static_cast<std::size_t>(i) + 8 <= stop) {
          std::uint64_t word;
          std::memcpy(&word, p + i, 8);
          // A set high bit anywhere in the eight bytes ends the fast skip; the byte loop then
          // takes them one at a time, so a non-ASCII byte later in the word is not missed.
          if (word & 0x8080808080808080ull) break;
          i += 8;
        }
        continue;
      }
      const int32_t start = i;
      UChar32 c;
      // U8_NEXT moves i past the whole sequence, or only past its ill-formed part with c negative;
      // on_bad gets offsets into the whole text, hence base is added.
      U8_NEXT(p, i, len, c);
      if (c < 0 && !on_bad(base + start, base + i)) return false;
    }
    // i stopped at a code point boundary at or just past stop, so the next window begins on a
    // whole sequence.
    base += static_cast<std::size_t>(i);
  }
  return true;
}

// True for every byte except a 10xxxxxx continuation byte, so ASCII, lead bytes and stray bytes
// such as FF all count as starts.
bool is_lead(char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }

// Finds the code point that ends right before byte index `end` and returns
// its first byte's index.
std::size_t prev_start(std::string_view s, std::size_t end) {
  // Needs end > 0. Steps back over at most three continuation bytes: for C3 A9 with end 2, index 1
  // is a continuation byte, so the result is 0.
  std::size_t i = end - 1;
  while (i > 0 && !is_lead(s[i]) && end - i < 4) --i;
  return i;
}

// Whether code point c is one of the code points of `chars` (a short text).
bool in_set(std::string_view chars, char32_t c) {
  // chars is decoded again on every call, so the cost grows with its length times the number of
  // code points tested.
  for (std::size_t i = 0; i < chars.size();)
    if (cp_next(chars, i) == c) return true;
  return false;
}

// Length in bytes of a line boundary starting at i, or 0.
std::size_t boundary_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  switch (b) {
    case '\n':
    case '\v':
    case '\f':
    case 0x1c:
    case 0x1d:
    case 0x1e:
      return 1;
    case '\r':
      // "\r\n" is one boundary of two bytes, so no empty line appears between the two.
      return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    case 0xC2:  // U+0085 NEL
      // 0xC2 followed by anything but 0x85 begins some other two-byte character, not a boundary.
      return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028 LS, U+2029 PS
      if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto c = static_cast<unsigned char>(s[i + 2]);
        if (c == 0xA8 || c == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

// A character that a terminal does not draw as itself but that breaks the
// line or changes how the rest is laid out or read: the line and paragraph
// separators, and the format characters (a right-to-left override makes
// "/a/\u202egpj.sh" read as "/a/hs.jpg"; a zero-width one hides a difference).
bool is_hidden_layout(UChar32 c) {
  switch (u_charType(c)) {
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_FORMAT_CHAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// --- UTF-8 -----------------------------------------------------------------

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t kept_from = 0;
  bool any_bad = false;
  // Runs of valid bytes between bad ranges are copied: for 61 FF 62 the callback gets [1,2),
  // appends 61 and keeps from 2, and the tail adds 62, giving "ab".
  scan_utf8(bytes, [&](std::size_t start, std::size_t end) {
    // The buffer is reserved only once a bad sequence appears; with none, the input is returned as
    // one copy below.
    if (!any_bad) {
      out.reserve(bytes.size());
      any_bad = true;
    }
    out.append(bytes.substr(kept_from, start - kept_from));
    kept_from = end;
    return true;
  });
  if (!any_bad) return std::string(bytes);
  out.append(bytes.substr(kept_from));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // The callback stops the scan at the first bad sequence, so scan_utf8 returns false without
  // walking the rest.
  return scan_utf8(bytes, [](std::size_t, std::size_t) { return false; });
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;
  for (std::size_t at; (at = text.find('\r', kept)) != std::string_view::npos;) {
    out.append(text.substr(kept, at - kept));
    out.push_back('\n');
    kept = at + 1;
    // A "\n" right after the "\r" is swallowed: "a\r\r\nb" becomes "a\n\nb", not three newlines.
    if (kept < text.size() && text[kept] == '\n') ++kept;
  }
  out.append(text.substr(kept));
  return out;
}

// --- code points -------------------------------------------------------------

std::size_t cp_len(std::string_view s) {
  // Counts bytes that are not continuation bytes, which equals the code point count for
  // well-formed text.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_lead));
}

std::size_t cp_offset(std::string_view s, std::size_t n) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_lead(s[i])) continue;
    // Returns the index of start byte number n counting from 0: for "aéb" the starts are 0, 1 and
    // 3, so n 2 gives 3.
    if (k == n) return i;
    ++k;
  }
  return s.size();
}

std::string_view cp_prefix(std::string_view s, std::size_t n) {
  return s.substr(0, cp_offset(s, n));
}

char32_t cp_at(std::string_view s, std::size_t k) {
  std::size_t i = cp_offset(s, k);
  // Out of range is told apart by index, not by value, since a real U+0000 also returns 0.
  if (i >= s.size()) return 0;
  return cp_next(s, i);
}

std::string one_line(std::string_view text) {
  return one_line(text, std::numeric_limits<std::size_t>::max());
}

// Decodes only max_bytes plus four bytes of text; std::max there guards against wrap-around: with
// max_bytes at SIZE_MAX, max_bytes + 4 wraps to 3, the max keeps SIZE_MAX, and the window is the
// whole text.
std::string one_line(std::string_view text, std::size_t max_bytes) {
  // Every byte shows as at least one byte, so nothing past max_bytes plus one
  // whole sequence can still fit.
  const std::size_t window = std::min(text.size(), std::max(max_bytes, max_bytes + 4));
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT takes an int32_t length, so a longer window is cut here and the ellipsis at the end
  // marks the unread rest.
  const auto len = static_cast<int32_t>(std::min<std::size_t>(window, INT32_MAX));
  constexpr char kHex[] = "0123456789abcdef";
  // `digits` hex digits of v after `lead`.
  const auto escape = [&](std::string& piece, const char* lead, unsigned v, int digits = 2) {
    piece += lead;
    // Emits `digits` nibbles from the highest down: 0x1F with two digits gives "1f", U+E0001 with
    // eight gives "000e0001".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) piece += kHex[(v >> shift) & 0xF];
  };
  std::string out;
  std::string piece;
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    piece.clear();
    // An ill-formed sequence has no code point to show, so each of its bytes becomes \xhh: a lone
    // FF gives \xff.
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) escape(piece, "\\x", p[k]);
    } else if (c == '\n') {
      piece = "\\n";
    } else if (c == '\r') {
      piece = "\\r";
    } else if (c == '\t') {
      piece = "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escape(piece, "\\x", static_cast<unsigned>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      escape(piece, "\\u00", static_cast<unsigned>(c));
    } else if (c >= 0xA0 && is_hidden_layout(c)) {
      if (c <= 0xFFFF) escape(piece, "\\u", static_cast<unsigned>(c), 4);
      else escape(piece, "\\U", static_cast<unsigned>(c), 8);
    } else {
      piece.assign(text.substr(static_cast<std::size_t>(start),
                               static_cast<std::size_t>(i - start)));
    }
    // The first piece that would pass max_bytes is dropped whole, so no escape or character is
    // ever cut in half.
    if (out.size() + piece.size() > max_bytes) return out + "\u2026";
    out += piece;
  }
  // Reached when the window or the int32_t clamp left bytes unread.
  if (static_cast<std::size_t>(len) < text.size()) out += "\u2026";
  return out;
}

std::string shell_quote(std::string_view text) {
  constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./-_";
  // Empty text fails this test and is written as '', so it still stands as one shell word.
  if (!text.empty() && text.find_first_not_of(plain) == std::string_view::npos)
    return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot occur inside single quotes, so it closes them, adds a double-quoted
    // quote and reopens: it's becomes 'it'"'"'s'.
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  return out + "'";
}

char32_t cp_next(std::string_view s, std::size_t& i) {
  // At the end it returns 0 and leaves i as it was; callers loop on i < size, not on the result.
  if (i >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(s.data() + i);
  // U8_NEXT reads at most four bytes from i, the longest UTF-8 sequence; an ill-formed one yields
  // U+FFFD while i still moves past the bytes U8_NEXT consumed.
  const auto len = static_cast<int32_t>(std::min<std::size_t>(s.size() - i, 4));
  int32_t j = 0;
  UChar32 c;
  U8_NEXT(data, j, len, c);
  i += static_cast<std::size_t>(j);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte carries the length marker and each continuation byte six payload bits: U+00E9
    // gives C0|3 = C3 and 80|29 = A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  // Width counts code points: pad_right("é", 3) adds two blanks although "é" is two bytes long.
  const std::size_t n = cp_len(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
  const std::size_t n = cp_len(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

// --- lines -------------------------------------------------------------------

std::vector<std::string_view> splitlines(std::string_view s, std::size_t max_lines) {
  std::vector<std::string_view> lines;
  if (max_lines == 0) return lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Every boundary starts with a control character below a blank or with
    // the lead byte of NEL, LS or PS; other bytes are passed over at once.
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes above 0x1E other than 0xC2 and 0xE2 never start a boundary; tab and other low controls
    // still reach boundary_len and get 0.
    if (c > 0x1e && c != 0xC2 && c != 0xE2) {
      ++i;
      continue;
    }
    const std::size_t b = boundary_len(s, i);
    if (b == 0) {
      ++i;
      continue;
    }
    lines.push_back(s.substr(start, i - start));
    // Once max_lines lines are taken, the rest of the text is not scanned.
    if (lines.size() == max_lines) return lines;
    i += b;
    start = i;
  }
  // A text ending in a boundary leaves start at its size, so there is no empty last line:
  // "a\r\nb\n" gives "a" and "b".
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

std::size_t row_of(std::string_view s, std::size_t off) {
  // An off past the end counts every "\n" in the text.
  off = std::min(off, s.size());
  return static_cast<std::size_t>(std::count(s.begin(), s.begin() + off, '\n'));
}

// --- white space, trimming, splitting -------------------------------------

bool is_ws(char32_t c) {
  // Below U+0021 the set is TAB through CR, then FS, GS, RS, US and the blank.
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || c >= 0x1C;
  // Nothing from U+0021 to U+0084 is white space, so ASCII returns here before the switch.
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view lstrip(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    // j is a copy, so i moves only past white-space code points; an ill-formed byte decodes to
    // U+FFFD and ends the strip.
    if (!is_ws(cp_next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view rstrip(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Finds where the last code point before end starts and decodes it forward, since cp_next only
    // reads forward.
    std::size_t start = prev_start(s, end);
    std::size_t j = start;
    if (!is_ws(cp_next(s, j))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

std::string_view lstrip_chars(std::string_view s, std::string_view chars) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!in_set(chars, cp_next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view rstrip_chars(std::string_view s, std::string_view chars) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = prev_start(s, end);
    std::size_t j = start;
    if (!in_set(chars, cp_next(s, j))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view strip_chars(std::string_view s, std::string_view chars) {
  return rstrip_chars(lstrip_chars(s, chars), chars);
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t piece = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    // at keeps the start of the code point cp_next just moved past; piece is npos between words
    // and holds the current word's start inside one.
    if (is_ws(cp_next(s, i))) {
      if (piece != std::string_view::npos) out.push_back(s.substr(piece, at - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = at;
    }
  }
  if (piece != std::string_view::npos) out.push_back(s.substr(piece));
  return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  // find would match an empty sep at start again and again without moving on.
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(sep, start)) != std::string_view::npos;) {
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // The separator goes before every part but the first, so one part gives that part alone and no
    // parts give "".
    if (k) out.append(sep);
    out.append(parts[k]);
  }
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.append(sep);
    out.append(parts[k]);
  }
  return out;
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char b) { return b >= '0' && b <= '9'; });
}

}  // namespace korvane
