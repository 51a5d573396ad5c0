#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.h"

#include <pcre2.h>

#include <climits>
#include <cstdint>
#include <mutex>

#include "common/text.h"

namespace korvane {
namespace {

// The project's white-space set as the body of a character class.
constexpr std::string_view kWsClass =
    R"re(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})re";

constexpr std::size_t kUnset = SIZE_MAX;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

CodePtr compile(const std::string& pattern, uint32_t options, bool jit) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  if (cctx == nullptr) throw RegexError("regex: out of memory");
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE err_off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &err, &err_off, cctx);
  pcre2_compile_context_free(cctx);
  if (code == nullptr) {
    throw RegexError("regex: " + pcre2_message(err) + " at offset " + std::to_string(err_off) +
                     " in " + pattern);
  }
  // Without JIT support the interpreter gives the same results, only slower.
  if (jit) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return CodePtr(code);
}

// Matching state for one thread. A JIT stack must not be shared by threads
// running at once, and match data is scratch space, so both live per thread.
struct ThreadState {
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* mctx = nullptr;
  pcre2_match_data* md = nullptr;
  uint32_t md_pairs = 0;

  ThreadState() {
    mctx = pcre2_match_context_create(nullptr);
    if (mctx == nullptr) throw RegexError("regex: out of memory");
    // Patterns run on whole files with no limit in mind; the default limits
    // would turn a long but finite match into a failure.
    pcre2_set_match_limit(mctx, UINT32_MAX);
    pcre2_set_depth_limit(mctx, UINT32_MAX);
  }
  ~ThreadState() {
    pcre2_match_data_free(md);
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(mctx);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  // The match context, with the JIT stack in place when `jit`. The stack is
  // made on the first JIT match only: a short run that matches only
  // interpreted patterns need not map and touch one.
  pcre2_match_context* context(bool jit) {
    if (jit && stack == nullptr) {
      stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
      if (stack == nullptr) throw RegexError("regex: out of memory");
      pcre2_jit_stack_assign(mctx, nullptr, stack);
    }
    return mctx;
  }

  pcre2_match_data* data_for(uint32_t pairs) {
    if (md == nullptr || md_pairs < pairs) {
      pcre2_match_data_free(md);
      md = pcre2_match_data_create(pairs, nullptr);
      if (md == nullptr) throw RegexError("regex: out of memory");
      md_pairs = pairs;
    }
    return md;
  }
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

// Validated once per call here, so that every pcre2_match can skip its own
// check, which would rescan the rest of the subject on every match.
void check_subject(std::string_view s) {
  if (!is_valid_utf8(s)) throw RegexError("regex: subject is not valid UTF-8");
}

void check_offset(std::string_view s, std::size_t off) {
  if (off < s.size() && (static_cast<unsigned char>(s[off]) & 0xC0) == 0x80)
    throw RegexError("regex: offset " + std::to_string(off) + " is inside a character");
}

}  // namespace

std::optional<std::string_view> Match::group(std::size_t k) const {
  if (k >= group_count() || spans_[2 * k] == kUnset) return std::nullopt;
  return subject_.substr(spans_[2 * k], spans_[2 * k + 1] - spans_[2 * k]);
}

struct Regex::Impl {
  std::string pattern;  // after the white-space rewrite
  uint32_t options = 0;
  bool jit = true;
  CodePtr search_code;
  uint32_t pairs = 1;  // capture groups + 1
  // Compiled on first use: most patterns are only ever searched.
  mutable std::once_flag anchored_once;
  mutable CodePtr anchored_code;

  const pcre2_code* anchored() const {
    std::call_once(anchored_once,
                   [this] { anchored_code = compile(pattern, options | PCRE2_ANCHORED, jit); });
    return anchored_code.get();
  }

  // One match attempt at `off`; the subject has been validated already.
  // Fills `out` and returns true on a match, false on no match; every other
  // outcome throws, since reading it as "no match" would drop results.
  bool run(const pcre2_code* code, std::string_view s, std::size_t off, uint32_t opts,
           Match& out) const {
    ThreadState& ts = thread_state();
    pcre2_match_data* md = ts.data_for(pairs);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(s.data());
    opts |= PCRE2_NO_UTF_CHECK;
    pcre2_match_context* mctx = ts.context(jit);
    int rc = pcre2_match(code, subject, s.size(), off, opts, md, mctx);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, subject, s.size(), off, opts | PCRE2_NO_JIT, md, mctx);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexError("regex: " + pcre2_message(rc) + " in " + pattern);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out.subject_ = s;
    out.spans_.assign(2 * pairs, kUnset);
    // rc == 0 cannot happen: the match data always has room for every group.
    const auto set = static_cast<uint32_t>(rc);
    for (uint32_t k = 0; k < set && k < pairs; ++k) {
      if (ov[2 * k] == PCRE2_UNSET) continue;
      out.spans_[2 * k] = ov[2 * k];
      out.spans_[2 * k + 1] = ov[2 * k + 1];
    }
    return true;
  }

  // Successive non-overlapping matches; after an empty match the next one
  // may not be empty at the same place, as in Python-like finditer.
  template <typename Fn>
  void each(std::string_view s, Fn&& fn) const {
    check_subject(s);
    std::size_t off = 0;
    uint32_t opts = 0;
    Match m;
    while (off <= s.size()) {
      if (!run(search_code.get(), s, off, opts, m)) return;
      if (!fn(m)) return;
      opts = m.start() == m.end() ? PCRE2_NOTEMPTY_ATSTART : 0;
      off = m.end();
    }
  }
};

Regex::Regex(std::string_view pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  // Multi-line "^" matches after every "\n", a final one included.
  if (flags & kMultiline) options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  impl_->pattern = rewrite_ws_classes(pattern);
  impl_->options = options;
  impl_->jit = !(flags & kNoJit);
  impl_->search_code = compile(impl_->pattern, options, impl_->jit);
  uint32_t captures = 0;
  pcre2_pattern_info(impl_->search_code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
  impl_->pairs = captures + 1;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::search(std::string_view s, std::size_t from) const {
  if (from > s.size()) return std::nullopt;
  check_subject(s);
  check_offset(s, from);
  Match m;
  if (!impl_->run(impl_->search_code.get(), s, from, 0, m)) return std::nullopt;
  return m;
}

std::optional<Match> Regex::match(std::string_view s, std::size_t at) const {
  if (at > s.size()) return std::nullopt;
  check_subject(s);
  check_offset(s, at);
  Match m;
  if (!impl_->run(impl_->anchored(), s, at, 0, m)) return std::nullopt;
  return m;
}

std::vector<Match> Regex::find_all(std::string_view s) const {
  std::vector<Match> out;
  impl_->each(s, [&](const Match& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

void Regex::for_each(std::string_view s, const std::function<bool(const Match&)>& fn) const {
  impl_->each(s, fn);
}

std::string Regex::sub(std::string_view s,
                       const std::function<std::string(const Match&)>& fn) const {
  std::string out;
  std::size_t kept = 0;
  impl_->each(s, [&](const Match& m) {
    out.append(s.substr(kept, m.start() - kept));
    out.append(fn(m));
    kept = m.end();
    return true;
  });
  out.append(s.substr(kept));
  return out;
}

std::string Regex::sub(std::string_view s, std::string_view replacement) const {
  std::string out;
  std::size_t kept = 0;
  impl_->each(s, [&](const Match& m) {
    out.append(s.substr(kept, m.start() - kept));
    out.append(replacement);
    kept = m.end();
    return true;
  });
  out.append(s.substr(kept));
  return out;
}

std::vector<std::string_view> Regex::split(std::string_view s) const {
  std::vector<std::string_view> out;
  std::size_t kept = 0;
  impl_->each(s, [&](const Match& m) {
    out.push_back(s.substr(kept, m.start() - kept));
    kept = m.end();
    return true;
  });
  out.push_back(s.substr(kept));
  return out;
}

std::string rewrite_ws_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  std::size_t class_start = 0;  // index just past "[" or "[^"
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      const char e = pattern[i + 1];
      if (e == 'Q') {
        // A quoted run is literal text up to "\E" (or the end).
        const std::size_t close = pattern.find("\\E", i + 2);
        const std::size_t stop = close == std::string_view::npos ? n : close + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      if (e == 's' || e == 'S') {
        if (in_class) {
          if (e == 'S') throw RegexError("regex: \\S inside a character class is not supported");
          out.append(kWsClass);
        } else {
          out.append(e == 's' ? "[" : "[^");
          out.append(kWsClass);
          out.push_back(']');
        }
        i += 2;
        continue;
      }
      // "\c" takes the next character as its operand, even a "[".
      const std::size_t len = e == 'c' && i + 2 < n ? 3 : 2;
      out.append(pattern.substr(i, len));
      i += len;
      continue;
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out.push_back(c);
        ++i;
        if (i < n && pattern[i] == '^') {
          out.push_back('^');
          ++i;
        }
        class_start = i;
        continue;
      }
      if (c == '(' && pattern.substr(i, 3) == "(?#") {
        // A comment runs to the first ")" and may hold anything.
        const std::size_t close = pattern.find(')', i);
        const std::size_t stop = close == std::string_view::npos ? n : close + 1;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    // Inside a class: a "]" right at its start is a literal member, and a
    // POSIX class such as [:alpha:] holds a "]" of its own.
    if (c == ']' && i != class_start) {
      in_class = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '[' && i + 1 < n && (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
      const char kind = pattern[i + 1];
      const std::size_t close = pattern.find(std::string{kind, ']'}, i + 2);
      if (close != std::string_view::npos) {
        out.append(pattern.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace korvane
