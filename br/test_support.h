// Temporary directories and files for the br tests.
#pragma once

#include "common/testing.h"

namespace br::testing {

// A fresh directory under TMPDIR, removed with everything in it at scope end.
class TempDir : public korvane::testing::TempDir {
 public:
  TempDir() : korvane::testing::TempDir(Options("br_test_")) {}
};

using korvane::testing::read_text;
using korvane::testing::write_text;

}  // namespace br::testing
