#!/usr/bin/env bash
# Sets up the machine, builds everything (programs, tests and benchmarks), and
# runs every test. Exits non-zero when any fails. CMAKE_BUILD_PARALLEL_LEVEL
# sets the number of parallel build jobs and CTEST_PARALLEL_LEVEL that of the
# tests (default for both: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${KORVANE_BUILD_DIR:-$here/build}"
jobs="${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
env -u LD_LIBRARY_PATH ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
