#!/usr/bin/env bash
# Times `br prime` (the hook that runs before every prompt) on the stored
# graph of a generated tree (default 20,000 files), beside reading that graph
# file with cat in the same run. Each figure is the best of several rounds,
# which keeps other load on the machine out of it. Prints figures and the
# ratio (goal: at most 5 times the cat); never fails on speed.
#
#   bench/prime_bench.sh [DIR] [ROUNDS]     (build first: scripts/build.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${KORVANE_BUILD_DIR:-$here/build}/bin"
rounds="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for f in br libbr.so libcodemap.so bench_gen_tree; do
  [ -e "$bin/$f" ] || { echo "missing $bin/$f: build first" >&2; exit 1; }
done

# A private copy of br, so that its data directory (beside libbr.so) is ours.
mkdir -p "$work/inst"
cp "$bin/br" "$bin"/lib*.so "$work/inst/"
br="$work/inst/br"
graph="$work/inst/data/info_graph.json"

if [ $# -ge 1 ]; then
  tree="$(cd "$1" && pwd)"
else
  tree="$work/tree"
  "$bin/bench_gen_tree" "$tree" "${BENCH_FILES:-20000}" 1 > /dev/null
fi
env -u LD_LIBRARY_PATH "$br" scan --root "$tree" > /dev/null 2>&1
# A realistic trail for the hook to read.
for i in $(seq 1 40); do
  env -u LD_LIBRARY_PATH "$br" action log --kind edit --summary "edit $i" --meta "{\"i\": $i}" > /dev/null
done

query="Explain the payment session flow"
seconds() {  # wall seconds of one run of the command
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
best() {  # best of the rounds
  local b="" t
  for _ in $(seq "$rounds"); do
    t=$(seconds "$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b="$t"; fi
  done
  echo "$b"
}

cat "$graph" > /dev/null  # warm the page cache for both
t_cat=$(best cat "$graph")
t_prime=$(best env -u LD_LIBRARY_PATH "$br" prime --query "$query")
t_default=$(best env -u LD_LIBRARY_PATH "$br" prime)

mb=$(echo "scale=1; $(wc -c < "$graph") / 1048576" | bc)
printf 'graph: %s MB, %s nodes\n' "$mb" "$(grep -m1 -o '"node_count": [0-9]*' "$graph" | sed 's/.*: //')"
printf '%-28s %8s\n' step seconds
printf '%-28s %8.3f\n' "cat graph (reference)" "$t_cat"
printf '%-28s %8.3f\n' "br prime --query" "$t_prime"
printf '%-28s %8.3f\n' "br prime (default query)" "$t_default"
printf 'br prime vs cat: %.2fx (goal <= 5)\n' "$(echo "$t_prime / $t_cat" | bc -l)"
printf 'br prime (default) vs cat: %.2fx (goal <= 5)\n' "$(echo "$t_default / $t_cat" | bc -l)"
# Fresh memory is what loading costs most on a virtual machine: show how much
# one run touches.
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f 'br prime memory: %M KB peak, %R minor page faults' \
    env -u LD_LIBRARY_PATH "$br" prime --query "$query" 2>&1 > /dev/null | tail -1
fi
