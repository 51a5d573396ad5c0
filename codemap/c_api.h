// Stable C entry points of the codemap shared library, for programs that bind
// it at run time (dlopen/dlsym). Results cross the boundary as JSON text; no
// C++ exception does. Every returned buffer is freed with korvane_codemap_free.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Symbol records of one file as a JSON array of objects with the keys id,
// name, symbol_type, line_start, line_end, body_hash, confidence, exported,
// keywords. Returns 0 on success; on failure returns non-zero and *out holds
// the error message (UTF-8, NUL-terminated). *out_len excludes the NUL.
int korvane_extract_symbols_ts(const char* text, size_t text_len, const char* path,
                               char** out, size_t* out_len);
int korvane_extract_symbols_py(const char* text, size_t text_len, const char* path,
                               char** out, size_t* out_len);
int korvane_extract_symbols_php(const char* text, size_t text_len, const char* path,
                                char** out, size_t* out_len);

// codemap.scan of root (no earlier graph) as the graph's indented JSON text.
// Same return convention.
int korvane_codemap_scan(const char* root, char** out, size_t* out_len);

// Same, never listing the `exclude_count` resolved paths in `exclude` (a
// caller's own output files).
int korvane_codemap_scan_excluding(const char* root, const char* const* exclude,
                                   size_t exclude_count, char** out, size_t* out_len);

void korvane_codemap_free(char* p);

#ifdef __cplusplus
}
#endif
