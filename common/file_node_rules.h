// Rules of a file node's summary and keywords that both scanners apply alike,
// so the regex scanner and the syntax-tree scanner derive the same text from
// the same file wherever their rules agree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {

// A summary's lead (a leading docstring or comment, or the fallback line
// below) keeps at most this many characters.
inline constexpr std::size_t kSummaryLeadChars = 120;

// The summary's fallback lead: the first of the first five lines that keeps
// more than 9 characters once trimmed, stripped of its leading "#" and then
// of its leading "/" characters, and trimmed again; its first
// kSummaryLeadChars characters. Each removal runs once, in this order, so
// "# // note" keeps its slashes. Empty when no line qualifies.
std::string first_long_line(std::string_view content);

// The names a TypeScript/JavaScript file exports, handed to `take` in this
// order: every declared export (export [default] [async] function, class,
// const, type, interface or enum NAME), then every piece of every export list
// ("export { a, b as c }" gives a, b, as and c). No piece is filtered out:
// words such as "as", "type" and "default" are handed on too.
void for_each_ts_export_name(std::string_view content,
                             const std::function<void(std::string_view)>& take);

}  // namespace korvane
