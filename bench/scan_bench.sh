#!/usr/bin/env bash
# Times a first codemap scan, a re-scan that reuses every node and `br scan`
# (which always scans afresh), on a generated tree (default 20,000 files) or
# on a directory given, beside two references measured in the same run:
# reading every scanned file (cat) and universal-ctags over the same tree.
# Prints figures; never fails on speed.
#
#   bench/scan_bench.sh [DIR]        (build first: scripts/build.sh)
#
# Each step runs BENCH_ROUNDS times (default 3) and the fastest round counts,
# since other work on the machine only ever adds time.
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
mkdir -p "$work/out"
# A private copy of br, so that its data directory (beside libbr.so) is ours.
mkdir -p "$work/inst"
for f in br libbr.so libcodemap.so libkorvane_common.so; do
  if [ -e "$bin/$f" ]; then cp "$bin/$f" "$work/inst/"; fi
done

# Seconds and peak resident memory (KiB) of one command.
measure() {
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/mem" "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc) $(cat "$work/mem")"
}

# The files a scan reads: what the graph lists, resolved against the tree.
# The graph is read as JSON: names outside ASCII are stored as escapes.
list_files() {
  "$bin/codemap" --root "$tree" --out "$work/list/info_graph.json" >/dev/null
  "$bin/bench_graph_paths" "$work/list/info_graph.json" "$tree" > "$work/files0"
}
mkdir -p "$work/list"
list_files
nfiles=$(tr -cd '\0' < "$work/files0" | wc -c)
mbytes=$(xargs -0 cat < "$work/files0" | wc -c)

rounds="${BENCH_ROUNDS:-3}"
# "seconds memory" of the faster of two measurements.
faster() {
  if [ -z "$1" ] || [ "$(echo "${2%% *} < ${1%% *}" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

sync
xargs -0 cat < "$work/files0" > /dev/null   # warm the page cache for everyone
best_cat="" best_ctags="" best_first="" best_again="" best_br=""
for _ in $(seq "$rounds"); do
  best_cat=$(faster "$best_cat" "$(measure sh -c "xargs -0 cat < '$work/files0'")")
  best_ctags=$(faster "$best_ctags" "$(measure ctags -R -f "$work/tags" "$tree")")
  rm -f "$out" "$(dirname "$out")/symbol_index.json"
  best_first=$(faster "$best_first" "$(measure "$bin/codemap" --root "$tree" --out "$out")")
  best_again=$(faster "$best_again" "$(measure "$bin/codemap" --root "$tree" --out "$out")")
  best_br=$(faster "$best_br" "$(measure env -u LD_LIBRARY_PATH "$work/inst/br" scan --root "$tree")")
done
read -r t_cat _ <<< "$best_cat"
read -r t_ctags m_ctags <<< "$best_ctags"
read -r t_first m_first <<< "$best_first"
read -r t_again m_again <<< "$best_again"
read -r t_br m_br <<< "$best_br"

mb=$(echo "scale=2; $mbytes / 1048576" | bc)
printf 'tree: %s (%d scanned files, %s MB)\n' "$tree" "$nfiles" "$mb"
printf 'best of %s rounds; load average at the end: %s\n' "$rounds" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %8s %10s %8s %10s\n' step seconds files/s MB/s peakMiB
row() {
  printf '%-22s %8.3f %10.0f %8.1f %10.1f\n' "$1" "$2" "$(echo "$nfiles / $2" | bc -l)" \
    "$(echo "$mb / $2" | bc -l)" "$(echo "$3 / 1024" | bc -l)"
}
row "cat (reference)" "$t_cat" 0
row "ctags -R (reference)" "$t_ctags" "$m_ctags"
row "codemap first scan" "$t_first" "$m_first"
row "codemap re-scan" "$t_again" "$m_again"
row "br scan" "$t_br" "$m_br"
speed_line "first scan vs ctags" "$t_ctags" "$t_first" 3
speed_line "re-scan vs first scan" "$t_first" "$t_again" 2
printf 'first scan vs cat: %.2fx the time of reading the files\n' "$(echo "$t_first / $t_cat" | bc -l)"
printf 'br scan vs codemap first scan: %.2fx the time (goal <= 1.5)\n' "$(echo "$t_br / $t_first" | bc -l)"
