// Keywords of identifiers and of whole files, used by the scanner and by the
// symbol extractors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace codemap {

// Lower-case words of a camel-case or acronym-bearing identifier.
std::vector<std::string> _split_camel(std::string_view name);

// Keyword list of one symbol name: at most 10 distinct lower-case keywords.
std::vector<std::string> _name_keywords(std::string_view name);

// Keyword list of a file (routes, declarations, leading doc comment, HTTP
// call paths): at most 80 distinct lower-case words. `content` is the file's
// text cut to its first 24000 characters; `ext` is the lower-cased extension
// with its leading ".".
std::vector<std::string> extract_keywords(std::string_view content, std::string_view ext);

}  // namespace codemap
