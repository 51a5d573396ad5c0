#include "common/main.h"

#include "common/error.h"

#include <exception>
#include <iostream>
#include <new>

namespace korvane {

namespace {

int fail(std::string_view prefix, std::string_view more, std::string_view what) {
  std::cout.flush();
  std::cerr << prefix << more << what << '\n';
  return 1;
}

}  // namespace

int run_main(std::string_view prog, std::string_view error_prefix, int argc, char** argv,
             int (*run)(int argc, char** argv)) {
  try {
    return run(argc, argv);
  } catch (const Error& e) {
    return fail(error_prefix, "", e.what());
  } catch (const std::bad_alloc&) {
    return fail(error_prefix, "", "out of memory");
  } catch (const std::exception& e) {
    return fail(prog, ": internal error: ", e.what());
  } catch (...) {
    return fail(prog, ": internal error: ", "exception of unknown type");
  }
}

}  // namespace korvane
