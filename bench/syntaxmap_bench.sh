#!/usr/bin/env bash
# Times syntaxmap on a generated tree (default 20,000 files) or on a directory
# given: a first scan and a re-scan that reuses every file node, beside
# codemap on the same tree and beside the single-threaded sum of parsing every
# scanned file once with its grammar. Also checks that the graph does not
# depend on the thread count. Prints figures; never fails on speed.
#
#   bench/syntaxmap_bench.sh [DIR]        (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/bench/speed_line.sh"
bin="${KORVANE_BUILD_DIR:-$here/build}/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ $# -ge 1 ]; then
  tree="$(cd "$1" && pwd)"
else
  tree="$work/tree"
  "$bin/bench_gen_tree" "$tree" "${BENCH_FILES:-20000}" 1 >/dev/null
fi
out="$work/out/info_graph.json"
mkdir -p "$work/out" "$work/list" "$work/codemap"

# Seconds and peak resident memory (KiB) of one command.
measure() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/mem" "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc) $(cat "$work/mem")"
}

# On a shared machine one run says little: the best of BENCH_ROUNDS rounds
# (default 1) of the parse sum, a first scan (no earlier graph) and a
# re-scan over it.
rounds="${BENCH_ROUNDS:-1}"
best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# The files a scan reads: the file nodes of syntaxmap's graph, resolved
# against the tree.
"$bin/syntaxmap" --root "$tree" --out "$work/list/info_graph.json" >/dev/null
python3 - "$work/list/info_graph.json" "$tree" > "$work/files" <<'PY'
import json, os, sys
graph = json.load(open(sys.argv[1], encoding="utf-8"))
for n in graph["nodes"]:
    if n["kind"] == "file":
        print(os.path.join(sys.argv[2], n["id"]))
PY
nfiles=$(wc -l < "$work/files")
mbytes=$(tr '\n' '\0' < "$work/files" | xargs -0 cat | wc -c)
tr '\n' '\0' < "$work/files" | xargs -0 cat > /dev/null   # warm the page cache

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
t_parse=""; t_first=""; t_again=""; t_codemap=""
for _ in $(seq "$rounds"); do
  # The reference is timed in every round too: a figure against a reference
  # taken at a slower or faster moment would say little.
  "$bin/bench_syntax_parse" "$work/files" > "$work/parse" 2>/dev/null
  read -r t nparsed < "$work/parse"
  t_parse=$(best "$t_parse" "$t")
  rm -f "$out" "$(dirname "$out")/symbol_index.json"
  read -r t m_first < <(measure "$bin/syntaxmap" --root "$tree" --out "$out")
  t_first=$(best "$t_first" "$t")
  read -r t m_again < <(measure "$bin/syntaxmap" --root "$tree" --out "$out")
  t_again=$(best "$t_again" "$t")
  rm -f "$work/codemap/info_graph.json"
  read -r t m_codemap < <(measure "$bin/codemap" --root "$tree" --out "$work/codemap/info_graph.json")
  t_codemap=$(best "$t_codemap" "$t")
done

# Same bytes on one core as on all of them.
taskset -c 0 "$bin/syntaxmap" --root "$tree" --out "$work/one/info_graph.json" >/dev/null
if cmp -s "$out" "$work/one/info_graph.json"; then same=yes; else same=NO; fi

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
mb=$(echo "scale=2; $mbytes / 1048576" | bc)
printf 'tree: %s (%d scanned files, %d parsed, %s MB, %d cores, best of %d)\n' "$tree" "$nfiles" \
  "$nparsed" "$mb" "$(nproc)" "$rounds"
printf '%-30s %8s %10s %8s %10s\n' step seconds files/s MB/s peakMiB
row() {
  printf '%-30s %8.3f %10.0f %8.1f %10s\n' "$1" "$2" "$(echo "$nfiles / $2" | bc -l)" \
    "$(echo "$mb / $2" | bc -l)" "$3"
}
mib() { printf '%.1f' "$(echo "$1 / 1024" | bc -l)"; }
row "parse sum, 1 thread (ref.)" "$t_parse" "-"
row "syntaxmap first scan" "$t_first" "$(mib "$m_first")"
row "syntaxmap re-scan" "$t_again" "$(mib "$m_again")"
row "codemap first scan" "$t_codemap" "$(mib "$m_codemap")"
speed_line "first scan vs parse sum" "$t_parse" "$t_first" 4
printf 'first scan vs codemap: %.2fx the time\n' "$(echo "$t_first / $t_codemap" | bc -l)"
printf 're-scan vs first scan: %.2fx the time\n' "$(echo "$t_again / $t_first" | bc -l)"
printf 'graph on one core identical: %s\n' "$same"
# Other work on the machine slows every figure: the load averages (1, 5 and
# 15 minutes) at the start and at the end of the timed runs.
printf 'load average: %s at start, %s at end\n' "$load_before" "$load_after"
