// C entry points of the symbol extractors, for programs that bind the codemap
// library at run time. Nothing thrown inside crosses the C boundary: every
// failure becomes a non-zero return with the message in *out.
#include "codemap/c_api.h"

#include "codemap/symbols.h"
#include "common/json.h"
#include "common/text.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

using Extractor = std::vector<codemap::SymbolRecord> (*)(std::string_view, const std::string&);

// Copies text into a malloc'd, NUL-terminated buffer (freed by
// korvane_codemap_free, which calls free). False when memory runs out.
bool hand_out(const std::string& text, char** out, size_t* out_len) {
  char* buf = static_cast<char*>(std::malloc(text.size() + 1));
  if (buf == nullptr) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  *out = buf;
  if (out_len != nullptr) *out_len = text.size();
  return true;
}

int fail(const char* message, char** out, size_t* out_len) {
  if (out != nullptr && !hand_out(message, out, out_len)) {
    *out = nullptr;
    if (out_len != nullptr) *out_len = 0;
  }
  return 1;
}

int run_extractor(Extractor extract, const char* text, size_t text_len, const char* path,
                  char** out, size_t* out_len) {
  if (out == nullptr) return 1;
  *out = nullptr;
  if (out_len != nullptr) *out_len = 0;
  try {
    if (path == nullptr) return fail("path is null", out, out_len);
    if (text == nullptr && text_len != 0) return fail("text is null", out, out_len);
    const std::string_view content(text == nullptr ? "" : text, text_len);
    const std::string file_path(path);
    // The regex engine is handed the text without a UTF check; ill-formed
    // input must be refused here rather than matched.
    if (!korvane::is_valid_utf8(content)) return fail("text is not valid UTF-8", out, out_len);
    if (!korvane::is_valid_utf8(file_path)) return fail("path is not valid UTF-8", out, out_len);
    korvane::Json list = korvane::Json::array();
    for (const codemap::SymbolRecord& r : extract(content, file_path)) list.push_back(r.to_json());
    if (!hand_out(korvane::dump_json(list, korvane::Layout::OneLine), out, out_len)) {
      return fail("out of memory", out, out_len);
    }
    return 0;
  } catch (const std::exception& e) {
    return fail(e.what(), out, out_len);
  } catch (...) {
    return fail("unknown failure", out, out_len);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int korvane_extract_symbols_ts(const char* text,
                                                                      size_t text_len,
                                                                      const char* path, char** out,
                                                                      size_t* out_len) {
  return run_extractor(codemap::extract_symbols_ts, text, text_len, path, out, out_len);
}

__attribute__((visibility("default"))) int korvane_extract_symbols_py(const char* text,
                                                                      size_t text_len,
                                                                      const char* path, char** out,
                                                                      size_t* out_len) {
  return run_extractor(codemap::extract_symbols_py, text, text_len, path, out, out_len);
}

__attribute__((visibility("default"))) int korvane_extract_symbols_php(const char* text,
                                                                       size_t text_len,
                                                                       const char* path,
                                                                       char** out,
                                                                       size_t* out_len) {
  return run_extractor(codemap::extract_symbols_php, text, text_len, path, out, out_len);
}

}  // extern "C"
