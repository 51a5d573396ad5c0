#!/usr/bin/env bash
# Configures and builds into build/ (programs and libraries in build/bin):
# everything, or only the CMake targets named (scripts/build.sh programs builds
# the programs and their libraries, without tests and benchmarks).
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of parallel jobs; default: every core.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$here/build}"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
targets=()
if (($#)); then targets=(--target "$@"); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" "${targets[@]}"
