/* A codemap library stand-in: each extractor returns one record whose name
   tells which extractor ran and whose keywords carry the path and the text
   length it was given. Built with STANDIN_TS_ONLY it lacks the Python one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int reply(const char *which, size_t text_len, const char *path, char **out,
                 size_t *out_len) {
  char buf[512];
  int n = snprintf(buf, sizeof buf,
                   "[{\"id\": \"%s::%s\", \"name\": \"%s\", \"symbol_type\": \"model\", "
                   "\"line_start\": 0, \"line_end\": 0, \"body_hash\": \"00000000\", "
                   "\"confidence\": \"high\", \"exported\": true, "
                   "\"keywords\": [\"%s\", \"len%zu\"]}]",
                   path, which, which, path, text_len);
  *out = malloc((size_t)n + 1);
  memcpy(*out, buf, (size_t)n + 1);
  *out_len = (size_t)n;
  return 0;
}

int korvane_extract_symbols_ts(const char *text, size_t text_len, const char *path, char **out,
                               size_t *out_len) {
  (void)text;
  return reply("codemap_ts", text_len, path, out, out_len);
}

#ifndef STANDIN_TS_ONLY
int korvane_extract_symbols_py(const char *text, size_t text_len, const char *path, char **out,
                               size_t *out_len) {
  (void)text;
  return reply("codemap_py", text_len, path, out, out_len);
}
#endif

void korvane_codemap_free(char *p) { free(p); }
