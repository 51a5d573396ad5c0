#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Lowercase hexadecimal MD5 digest (32 digits) of the bytes.
std::string md5_hex(std::string_view bytes);
// The first 8 digits, the form stored as file_hash and body_hash.
inline std::string md5_hex8(std::string_view bytes) { return md5_hex(bytes).substr(0, 8); }

}  // namespace korvane
