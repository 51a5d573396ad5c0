/*
 * Process entry point handing the briefing command to korvane::run_main.
 */
#include "briefing/briefing.h"
#include "common/main.h"

int main(int argc, char** argv) {
  return korvane::run_main("briefing", "briefing: ", argc, argv, briefing::main);
}
