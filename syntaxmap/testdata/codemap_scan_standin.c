/* A codemap library stand-in whose scan always fails with a message, for the
   comparison's handling of a regex scan that is found but does not work. */
#include <stdlib.h>
#include <string.h>

int korvane_codemap_scan_excluding(const char *root, const char *const *exclude,
                                   size_t exclude_count, char **out, size_t *out_len) {
  static const char message[] = "stand-in scan failure";
  (void)root;
  (void)exclude;
  (void)exclude_count;
  *out = malloc(sizeof message);
  memcpy(*out, message, sizeof message);
  *out_len = sizeof message - 1;
  return 1;
}

void korvane_codemap_free(char *p) { free(p); }
