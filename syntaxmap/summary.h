// The one-line summary of a file node: a description from the top of the file
// (a leading docstring or block comment, else the first substantial line,
// else "Handles" and the last meaningful parts of the path), and the first
// functions and classes that a Python, TypeScript or JavaScript file declares.
#pragma once

#include <string>
#include <string_view>

namespace syntaxmap {

// At most 250 characters and two sentences. `content` is the whole text of
// the file (not only what its node keeps), `path` the file id ("/" or "\"
// separated), `ext` the extension with its dot, compared exactly.
std::string _make_summary(std::string_view content, std::string_view path, std::string_view ext);

}  // namespace syntaxmap
