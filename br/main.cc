// br: the command-line front end that scripts and the assistant's hooks call.
#include <exception>
#include <iostream>

#include "br/cmd_tree.h"

int main(int argc, char** argv) {
  try {
    return br::main(argc, argv);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "br: error: " << e.what() << '\n';
    return 1;
  } catch (...) {
    std::cout.flush();
    std::cerr << "br: error: unexpected failure\n";
    return 1;
  }
}
