/*
 * Implements the scan entry points of the C interface. korvane_codemap_scan forwards to the
 * excluding variant with no exclusions. That variant gathers the excluded paths into ScanOptions,
 * scans root with no earlier graph, writes the graph as text and copies it into a malloc'd buffer.
 * Any exception becomes status 1 with its message in *out.
 */
#include "codemap/c_api.h"

#include "codemap/scan.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

// Returns 1 when malloc fails, leaving *out as the caller set it. The buffer is released by
// korvane_codemap_free, which calls free.
int hand_over(const std::string& text, char** out, size_t* out_len) {
  char* buf = static_cast<char*>(std::malloc(text.size() + 1));
  if (buf == nullptr) return 1;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  *out = buf;
  if (out_len != nullptr) *out_len = text.size();
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int korvane_codemap_scan_excluding(
    const char* root, const char* const* exclude, size_t exclude_count, char** out,
    size_t* out_len) {
  // Without out there is nowhere to put a message, so this fails silently.
  if (out == nullptr) return 1;
  *out = nullptr;
  if (out_len != nullptr) *out_len = 0;
  try {
    if (root == nullptr) throw std::invalid_argument("root is null");
    codemap::ScanOptions options;
    for (size_t i = 0; i < exclude_count; ++i) {
      // A null entry among the exclude_count paths is refused before any scanning starts.
      if (exclude[i] == nullptr) throw std::invalid_argument("excluded path is null");
      options.exclude_resolved.emplace_back(exclude[i]);
    }
    // The compact graph writes the same text as the general JSON writer,
    // without building a JSON tree of every node first.
    std::string text;
    codemap::scan_graph(root, nullptr, options).write_text(text);
    return hand_over(text, out, out_len);
  } catch (const std::exception& e) {
    // The return value is ignored: if even the message cannot be allocated, *out stays null and
    // the status is still 1.
    hand_over(e.what(), out, out_len);
    return 1;
  } catch (...) {
    hand_over("unknown error", out, out_len);
    return 1;
  }
}

__attribute__((visibility("default"))) int korvane_codemap_scan(const char* root, char** out,
                                                                size_t* out_len) {
  return korvane_codemap_scan_excluding(root, nullptr, 0, out, out_len);
}

__attribute__((visibility("default"))) void korvane_codemap_free(char* p) { std::free(p); }

}  // extern "C"
