#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job on the example project:
# scan it, store its graph, and show the context block that brc-claude would
# hand to the assistant (--dry-run: claude itself is not started).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" >/dev/null
bin="${KORVANE_BUILD_DIR:-$here/build}/bin"
project="$here/examples/shop"
question="${*:-Explain the checkout flow}"

echo "== codemap: scan the example project"
"$bin/codemap" --root "$project" --out "$here/build/demo/info_graph.json"
echo
echo "== br scan: store the graph that retrieval uses"
"$bin/br" scan --root "$project"
echo
echo "== brc-claude --dry-run: the prompt's context block for: $question"
"$bin/brc-claude" --dry-run --project-root "$project" "$question"
