// PCRE2 wrapper with the matching rules the patterns are written for: Unicode
// \w \d \b, the project's white-space set for \s, "\n" as the only newline,
// leftmost-first alternation. Engine errors (limits, JIT stack) are raised as
// RegexError, never read as "no match", which would silently drop results.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct RegexError : Error {
  using Error::Error;
  ~RegexError() override;
};

enum RegexFlags : std::uint32_t {
  kNone = 0,
  kIgnoreCase = 1u << 0,
  kMultiline = 1u << 1,
  kDotAll = 1u << 2,
  // Skips the JIT compile. For a pattern matched a few times on short texts
  // in a short-lived process, the JIT compile costs more than it saves.
  kNoJit = 1u << 3,
};

class Match {
 public:
  Match() = default;
  // Byte offsets of the whole match in the subject.
  std::size_t start() const { return spans_[0]; }
  std::size_t end() const { return spans_[1]; }
  std::string_view str() const { return group(0).value_or(std::string_view{}); }
  // A group that took no part in the match is absent, not empty.
  std::optional<std::string_view> group(std::size_t k) const;
  std::size_t group_start(std::size_t k) const { return spans_[2 * k]; }
  std::size_t group_end(std::size_t k) const { return spans_[2 * k + 1]; }
  std::size_t group_count() const { return spans_.size() / 2; }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> spans_;  // pairs; SIZE_MAX marks an unset group
};

class Regex {
 public:
  // Compiles once; bad patterns throw RegexError. `\s` and `\S` are rewritten
  // to the project's white-space set before compiling.
  explicit Regex(std::string_view pattern, std::uint32_t flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Leftmost match at or after byte offset `from` (left context still seen).
  std::optional<Match> search(std::string_view s, std::size_t from = 0) const;
  // Match anchored at byte offset `at` (not at the end).
  std::optional<Match> match(std::string_view s, std::size_t at = 0) const;
  // Successive non-overlapping matches, left to right (Python-like finditer).
  std::vector<Match> find_all(std::string_view s) const;
  // Calls fn for each match in order; fn returns false to stop early.
  void for_each(std::string_view s, const std::function<bool(const Match&)>& fn) const;
  // Replaces every match with fn(match).
  std::string sub(std::string_view s, const std::function<std::string(const Match&)>& fn) const;
  // Replaces every match with a fixed text (no group references).
  std::string sub(std::string_view s, std::string_view replacement) const;
  // Python-like re.split without groups: keeps empty first and last pieces.
  std::vector<std::string_view> split(std::string_view s) const;
  bool test(std::string_view s) const { return search(s).has_value(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Rewrites \s and \S into explicit classes of the project's white-space set.
std::string rewrite_ws_classes(std::string_view pattern);

}  // namespace korvane
