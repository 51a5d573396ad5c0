#include "brc_claude/launcher.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  try {
    return brc_claude::main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "[brc] Error: " << e.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << "[brc] Error: unexpected failure\n";
    return 1;
  }
}
