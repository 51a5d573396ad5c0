#!/bin/sh
# Writes the example action graph into DATA_DIR as if its session had just
# been saved: "saved_at" becomes now and every "ts" moves by the same amount.
# Guardrail halves an action's weight with every hour of its age, so the file
# as checked in has long lost its attention.
# Usage: write_fresh.sh DATA_DIR
set -eu
dir="${1:?usage: write_fresh.sh DATA_DIR}"
example="$(dirname "$0")/chat_action_graph.json"
mkdir -p "$dir"
awk -v now="$(date +%s)" '
  # First pass: how far the saved session lies in the past.
  NR == FNR {
    if (match($0, /"saved_at": [0-9]+/)) {
      split(substr($0, RSTART, RLENGTH), kv, ": ")
      shift = now - kv[2]
    }
    next
  }
  match($0, /"(ts|saved_at)": [0-9]+/) {
    split(substr($0, RSTART, RLENGTH), kv, ": ")
    $0 = substr($0, 1, RSTART - 1) kv[1] ": " sprintf("%d", kv[2] + shift) substr($0, RSTART + RLENGTH)
  }
  { print }
' "$example" "$example" >"$dir/chat_action_graph.json"
echo "wrote $dir/chat_action_graph.json"
