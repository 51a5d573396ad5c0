#!/usr/bin/env bash
# The ratio lines of the scan benchmarks say "faster" only when Korvane's step
# took less time than the reference, and "slower" otherwise. Each script runs
# once on a small generated tree with `date` replaced on PATH by a clock that
# hands out given times, so each measured step takes the seconds a case says.
# Usage: ratio_lines_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"

tmp="$(realpath "$(mktemp -d)")"
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The clock: each call prints the next line of $tmp/times.
mkdir "$tmp/clock"
cat > "$tmp/clock/date" <<EOF
#!/bin/sh
n=\$(cat "$tmp/calls")
echo \$((n + 1)) > "$tmp/calls"
sed -n "\$((n + 1))p" "$tmp/times"
EOF
chmod +x "$tmp/clock/date"

# Start and end times of steps that take the given seconds, one after another.
clock_for() {
  echo 0 > "$tmp/calls"
  local t=1000
  for d in "$@"; do
    echo "$t"
    t=$(echo "$t + $d" | bc)
    echo "$t"
  done > "$tmp/times"
}

# Each case: the script, the seconds of its measured steps in the order it
# takes them, and extended regular expressions for whole lines it prints.
# scan_bench.sh measures cat, ctags, codemap's first scan, its re-scan and
# br scan; syntaxmap_bench.sh its first scan, its re-scan and codemap (the
# parse sum it compares with is measured by bench_syntax_parse, 1 ms or more).
while IFS='|' read -r script steps lines; do
  read -r -a seconds <<< "$steps"
  clock_for "${seconds[@]}"
  if ! env PATH="$tmp/clock:$PATH" KORVANE_BUILD_DIR="$build" BENCH_FILES=60 BENCH_ROUNDS=1 \
       LD_LIBRARY_PATH= bash "$source/bench/$script" < /dev/null > "$tmp/out" 2> "$tmp/err"; then
    fail "$script exited non-zero: $(cat "$tmp/err")"
    continue
  fi
  IFS='|' read -r -a wanted <<< "$lines"
  for line in "${wanted[@]}"; do
    grep -Eqx "$line" "$tmp/out" || fail "$script ($steps) printed no line '$line':
$(cat "$tmp/out")"
  done
done <<'EOF'
scan_bench.sh|1 1 2 4 2|first scan vs ctags: 2\.00x slower \(goal >= 3x faster\)|re-scan vs first scan: 2\.00x slower \(goal >= 2x faster\)
scan_bench.sh|1 6 2 1 3|first scan vs ctags: 3\.00x faster \(goal >= 3\)|re-scan vs first scan: 2\.00x faster \(goal >= 2\)
syntaxmap_bench.sh|1000 1 1|first scan vs parse sum: [0-9]+\.[0-9]{2}x slower \(goal >= 4x faster\)
syntaxmap_bench.sh|0.000001 1 1|first scan vs parse sum: [0-9]+\.[0-9]{2}x faster \(goal >= 4\)
EOF

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "bench ratio lines: faster and slower as the times say"
