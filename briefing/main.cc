#include <exception>
#include <iostream>

#include "briefing/briefing.h"

int main(int argc, char** argv) {
  try {
    return briefing::main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "briefing: " << e.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << "briefing: unexpected failure\n";
    return 1;
  }
}
