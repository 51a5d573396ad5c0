#!/usr/bin/env bash
# Sets up the machine, builds the programs and their libraries (not the tests
# and benchmarks), and runs the main job on the example project:
# scan it, store its graph, and show the context block that brc-claude would
# hand to the assistant (--dry-run: claude itself is not started).
# Each phase announces itself with one "==>" line; a fresh machine spends
# minutes in the first two. CMAKE_BUILD_PARALLEL_LEVEL sets the number of
# parallel build jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${KORVANE_BUILD_DIR:-$here/build}/bin"
project="$here/examples/shop"
question="${*:-Explain the checkout flow}"

echo "==> setting up (packages)"
bash "$here/scripts/setup.sh"
echo "==> building"
bash "$here/scripts/build.sh" programs
echo "==> scanning examples/shop (codemap, then br scan stores the graph)"
"$bin/codemap" --root "$project" --out "$here/build/demo/info_graph.json"
"$bin/br" scan --root "$project"
echo "==> packing the context block (brc-claude --dry-run) for: $question"
"$bin/brc-claude" --dry-run --project-root "$project" "$question"
