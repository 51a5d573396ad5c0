/* A grammar library whose language claims a version this runtime does not
   read. Only the version is filled in: the runtime checks it before anything
   else and must refuse the language. */
#include "tree_sitter/parser.h"

static const TSLanguage future_language = {.abi_version = 99};

__attribute__((visibility("default"))) const TSLanguage *tree_sitter_javascript(void) { return &future_language; }
