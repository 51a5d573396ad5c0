// br: the command-line front end that scripts and the assistant's hooks call.
#include "br/cmd_tree.h"
#include "common/main.h"

int main(int argc, char** argv) {
  return korvane::run_main("br", "br: error: ", argc, argv, br::main);
}
