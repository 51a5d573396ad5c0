#include "common/hash.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace korvane {

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!EVP_Q_digest(nullptr, "MD5", nullptr, bytes.data(), bytes.size(), digest, &len)) {
    throw std::runtime_error("MD5 digest is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (size_t k = 0; k < len; ++k) {
    out.push_back(kHex[digest[k] >> 4]);
    out.push_back(kHex[digest[k] & 0xF]);
  }
  return out;
}

}  // namespace korvane
