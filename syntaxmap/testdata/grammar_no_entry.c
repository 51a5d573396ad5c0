/* A shared library that loads but offers no grammar entry point. */
int standin_no_grammar_here(void) { return 0; }
