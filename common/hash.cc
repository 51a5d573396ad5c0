#include "common/hash.h"

#include "common/error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace korvane {

namespace {

// Looked up once: a lookup by name on every call takes the provider store's
// lock, which the scanners' worker threads would all wait on.
const EVP_MD* md5_algorithm() {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const EVP_MD* md = md5_algorithm();
  if (md == nullptr) throw Error("MD5 digest is not available");
  // With the algorithm at hand, all a digest of bytes in memory can fail on
  // is the memory for its contexts: a shortage, not a missing algorithm.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, md, nullptr)) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int k = 0; k < len; ++k) {
    out.push_back(kHex[digest[k] >> 4]);
    out.push_back(kHex[digest[k] & 0xF]);
  }
  return out;
}

}  // namespace korvane
