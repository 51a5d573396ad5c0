// The keyword list of a file node: words of HTTP route registrations found in
// any file, and the names that TypeScript, JavaScript, Python and Go files
// declare, with their camel-case words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// At most 80 distinct lower-case words of at least 3 characters, in order of
// discovery. `content` is the whole text of the file, `ext` the extension
// with its dot, compared exactly.
std::vector<std::string> extract_keywords(std::string_view content, std::string_view ext);

}  // namespace syntaxmap
