// codemap's regex symbol extractors, bound at run time from libcodemap.so
// beside the executable. syntaxmap does not link codemap: without it (or
// without either entry point) the symbol fallback simply finds nothing.
#pragma once

#include "codemap/c_api.h"
#include "syntaxmap/symbol_record.h"

#include <string>
#include <string_view>
#include <vector>

namespace syntaxmap {

// File name of the codemap library, looked up beside the executable.
inline constexpr const char* kCodemapLibrary = "libcodemap.so";

class CodemapExtractors {
 public:
  // Binds both extractors from the library at `path`; an unbindable library
  // gives an object for which available() is false.
  static CodemapExtractors bind(const std::string& path);
  // Bound once, at the first call, from beside the executable; never at
  // start-up.
  static const CodemapExtractors& beside_executable();

  bool available() const { return ts_ != nullptr && py_ != nullptr && free_ != nullptr; }

  // codemap's extract_symbols_ts / extract_symbols_py. A failure inside
  // codemap is thrown as std::runtime_error with its message.
  std::vector<SymbolRecord> extract_symbols_ts(std::string_view content,
                                               const std::string& file_path) const;
  std::vector<SymbolRecord> extract_symbols_py(std::string_view content,
                                               const std::string& file_path) const;

 private:
  using ExtractFn = decltype(&korvane_extract_symbols_ts);
  using FreeFn = decltype(&korvane_codemap_free);

  std::vector<SymbolRecord> call(ExtractFn fn, std::string_view content,
                                 const std::string& file_path) const;

  ExtractFn ts_ = nullptr;
  ExtractFn py_ = nullptr;
  FreeFn free_ = nullptr;
};

}  // namespace syntaxmap
