// The one-line summary of a file node.
#pragma once

#include <string>
#include <string_view>

namespace codemap {

// A lead sentence (leading doc text, else the first long line among the first
// five, else "Handles " and words of the path) and a "Contains ..." sentence
// naming up to four top-level definitions; at most 250 characters.
std::string _make_summary(std::string_view content, std::string_view path, std::string_view ext);

}  // namespace codemap
