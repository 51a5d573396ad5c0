/*
 * Loads the codemap shared library at run time and exposes its TypeScript and Python symbol
 * extractors as methods that return SymbolRecord lists. bind resolves the two extractors and the
 * free function together, so a partly usable library leaves all three pointers null.
 * beside_executable caches one bound instance for the whole process. Each extraction passes
 * codemap the text and file path, then decodes the buffer it returns as a JSON array of records.
 * codemap's own free function releases that buffer.
 */
#include "syntaxmap/codemap_binding.h"

#include "common/error.h"
#include "common/self_path.h"

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

namespace syntaxmap {

CodemapExtractors CodemapExtractors::bind(const std::string& path) {
  CodemapExtractors out;
  // The handle stays open: the bound functions live in it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return out;
  auto ts = reinterpret_cast<ExtractFn>(dlsym(handle, "korvane_extract_symbols_ts"));
  auto py = reinterpret_cast<ExtractFn>(dlsym(handle, "korvane_extract_symbols_py"));
  auto free_fn = reinterpret_cast<FreeFn>(dlsym(handle, "korvane_codemap_free"));
  // One missing entry point discards the whole library and closes its handle. This is why
  // available() is true only when all three pointers are set.
  if (ts == nullptr || py == nullptr || free_fn == nullptr) {
    dlclose(handle);
    return out;
  }
  out.ts_ = ts;
  out.py_ = py;
  out.free_ = free_fn;
  return out;
}

const CodemapExtractors& CodemapExtractors::beside_executable() {
  // The function-local static is built on the first call, and C++ runs its initialisation once
  // even with concurrent callers. If locating the executable throws, the result is an unbound
  // object and the error does not propagate.
  static const CodemapExtractors bound = [] {
    try {
      return bind(korvane::executable_dir() + "/" + kCodemapLibrary);
    } catch (const std::exception&) {
      return CodemapExtractors();
    }
  }();
  return bound;
}

std::vector<SymbolRecord> CodemapExtractors::extract_symbols_ts(
    std::string_view content, const std::string& file_path) const {
  return call(ts_, content, file_path);
}

std::vector<SymbolRecord> CodemapExtractors::extract_symbols_py(
    std::string_view content, const std::string& file_path) const {
  return call(py_, content, file_path);
}

std::vector<SymbolRecord> CodemapExtractors::call(ExtractFn fn, std::string_view content,
                                                  const std::string& file_path) const {
  if (!available()) return {};
  char* raw = nullptr;
  std::size_t len = 0;
  const int rc = fn(content.data(), content.size(), file_path.c_str(), &raw, &len);
  // The unique_ptr returns the buffer to codemap's free function on every exit, including the
  // throw below. A null buffer is never handed to it.
  std::unique_ptr<char, FreeFn> owned(raw, free_);
  // On failure codemap may leave raw null; the thrown message then ends right after the colon.
  const std::string text = raw ? std::string(raw, len) : std::string();
  if (rc != 0) throw korvane::Error("codemap symbol extraction failed: " + text);
  std::vector<SymbolRecord> records;
  for (const Json& j : korvane::parse_json(text, false)) records.push_back(SymbolRecord::from_json(j));
  return records;
}

}  // namespace syntaxmap
