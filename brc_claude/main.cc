/*
 * Passes the arguments to brc_claude::main through run_main, with program name and error prefix.
 */
#include "brc_claude/launcher.h"
#include "common/main.h"

int main(int argc, char** argv) {
  return korvane::run_main("brc-claude", "[brc] Error: ", argc, argv, brc_claude::main);
}
