// A transparent hash for unordered containers keyed by text: with it (and
// std::equal_to<>) a std::string-keyed map or set is searched with a
// string_view or a literal without building a std::string first.
//
//   std::unordered_map<std::string, T, korvane::StringHash, std::equal_to<>>
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvane {

// Not noexcept on purpose: a hash that may throw makes the containers keep
// each element's hash code, so that a lookup compares texts only when the
// codes agree, and rehashing never hashes a text again.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace korvane
