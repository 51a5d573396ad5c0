#!/usr/bin/env bash
# Times the guardrail hook against starting /bin/true with the same input the
# same number of times in the same run, on three calls:
#   read      - a Read call, allowed at once
#   typical   - rm -rf of a high-attention file, action graph of 300 actions
#   large     - the same call, action graph of 10,000 actions over 500 files
# Each case runs in several rounds, each timing the hook and then /bin/true;
# the best round of each counts, which keeps other load on the machine out of
# the figures as far as it goes.
# bench_spawn starts the programs directly with the input file on standard
# input. When hyperfine is installed, its shell-corrected means of the same
# pairs follow (it can only feed standard input through a shell).
# Then a long command: 16 MB of one repeated rm -rf /x ; against the same size
# of echo hi ;, which matches nothing (goal: at most 4 times; each distinct
# target is resolved once, however often it is repeated).
# Prints figures and ratios (goal: at most 3 times /bin/true); never fails on speed.
#
#   bench/guardrail_bench.sh [RUNS_PER_ROUND] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${KORVANE_BUILD_DIR:-$here/build}/bin"
# Absolute: every case runs from inside its own project directory.
[ -d "$bin" ] && bin="$(cd "$bin" && pwd)"
runs="${1:-200}"
rounds="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for f in guardrail bench_spawn; do
  [ -x "$bin/$f" ] || { echo "missing $bin/$f: build first" >&2; exit 1; }
done

# A project with an action graph of N actions over F files, timed in the last
# few hours, and the hook input of a hard command on its busiest file.
make_project() {
  local dir="$1" n="$2" files="$3" now
  now=$(date +%s)
  mkdir -p "$dir/.brindle" "$dir/src"
  awk -v n="$n" -v files="$files" -v now="$now" 'BEGIN {
    kinds[0] = "read"; kinds[1] = "read_cache_hit"; kinds[2] = "register_edit"; kinds[3] = "edit_observation"
    printf "{\"session\": \"bench\", \"actions\": ["
    for (i = 0; i < n; i++) {
      printf "%s{\"kind\": \"%s\", \"payload\": {\"file\": \"src/mod%d/file%d.ts\", \"note\": \"x\"}, \"ts\": %d}",
        (i ? ", " : ""), kinds[i % 4], (i * 7) % files % 20, (i * 7) % files, now - (n - i) * 2
    }
    printf "]}"
  }' > "$dir/.brindle/chat_action_graph.json"
}

make_project "$work/typical" 300 60
make_project "$work/large" 10000 500
printf '{"session_id": "s", "tool_name": "Read", "tool_input": {"file_path": "src/mod0/file0.ts"}}' > "$work/read.json"
# The last action names file (n-1)*7 % files: a recent edit, so the call is at risk.
printf '{"session_id": "s", "tool_name": "Bash", "tool_input": {"command": "rm -rf src/mod13/file293.ts"}}' > "$work/hard_large.json"
printf '{"session_id": "s", "tool_name": "Bash", "tool_input": {"command": "rm -rf src/mod13/file53.ts"}}' > "$work/hard_typical.json"

status_of() { (cd "$1" && "$bin/guardrail" < "$2" > /dev/null 2>&1; echo $?) || true; }

min_of() { awk -v t="$1" -v b="$2" 'BEGIN { print (b == "" || t < b) ? t : b }'; }

# Best per-run microseconds of the hook and of /bin/true over the rounds,
# alternating the two so that load changing during the run hits both alike.
best_pair() {  # best_pair DIR INPUT -> "HOOK TRUE"
  local dir="$1" input="$2" h="" r="" t
  for _ in $(seq "$rounds"); do
    t=$(cd "$dir" && "$bin/bench_spawn" "$runs" "$input" "$bin/guardrail")
    h=$(min_of "$t" "$h")
    t=$(cd "$dir" && "$bin/bench_spawn" "$runs" "$input" /bin/true)
    r=$(min_of "$t" "$r")
  done
  echo "$h $r"
}

printf '%-10s %7s %12s %12s %8s\n' case status "hook us" "true us" ratio
for c in read typical large; do
  case $c in
    read) dir="$work/typical"; input="$work/read.json" ;;
    typical) dir="$work/typical"; input="$work/hard_typical.json" ;;
    large) dir="$work/large"; input="$work/hard_large.json" ;;
  esac
  st=$(status_of "$dir" "$input")
  read -r hook ref <<< "$(best_pair "$dir" "$input")"
  printf '%-10s %7s %12s %12s %7.2fx\n' "$c" "$st" "$hook" "$ref" "$(awk -v a="$hook" -v b="$ref" 'BEGIN { print a / b }')"
done
echo "goal: at most 3x /bin/true ($runs runs x $rounds rounds per figure, best round)"

# A Bash call whose command is UNIT repeated to 16 MB.
make_long() {  # make_long FILE UNIT
  awk -v unit="$2" -v size=$((16 << 20)) 'BEGIN {
    s = unit
    while (length(s) < size) s = s s
    printf "{\"tool_name\": \"Bash\", \"tool_input\": {\"command\": \"%s\"}}", substr(s, 1, int(size / length(unit)) * length(unit))
  }' > "$1"
}
make_long "$work/long_rm.json" "rm -rf /x ;"
make_long "$work/long_echo.json" "echo hi ;"
best_of() {  # best_of INPUT -> best ms of one run over the rounds
  local b="" t
  for _ in $(seq "$rounds"); do
    t=$(cd "$work/typical" && "$bin/bench_spawn" 1 "$1" "$bin/guardrail")
    b=$(min_of "$t" "$b")
  done
  awk -v t="$b" 'BEGIN { printf "%.0f", t / 1000 }'
}
echo
long_echo=$(best_of "$work/long_echo.json")
long_rm=$(best_of "$work/long_rm.json")
printf '%-10s %7s %12s %12s %8s\n' case status "hook ms" "no-match ms" ratio
printf '%-10s %7s %12s %12s %7.2fx\n' long "$(status_of "$work/typical" "$work/long_rm.json")" "$long_rm" "$long_echo" \
  "$(awk -v a="$long_rm" -v b="$long_echo" 'BEGIN { print a / b }')"
echo "goal: 16 MB of repeated rm -rf at most 4x the same size matching nothing (best of $rounds runs)"

if command -v hyperfine > /dev/null; then
  echo
  printf '%-10s %12s %12s %8s   (hyperfine, shell start-up subtracted)\n' case "hook us" "true us" ratio
  for c in read typical large; do
    case $c in
      read) dir="$work/typical"; input="$work/read.json" ;;
      typical) dir="$work/typical"; input="$work/hard_typical.json" ;;
      large) dir="$work/large"; input="$work/hard_large.json" ;;
    esac
    (cd "$dir" && hyperfine -i --style none --warmup 20 --runs "$runs" --export-json "$work/h.json" \
      "'$bin/guardrail' < '$input'" "/bin/true < '$input'" > /dev/null 2>&1) || continue
    means=$(grep -o '"mean": *[0-9.e+-]*' "$work/h.json" | sed 's/.*: *//')
    hook=$(echo "$means" | sed -n 1p)
    ref=$(echo "$means" | sed -n 2p)
    awk -v c="$c" -v a="$hook" -v b="$ref" 'BEGIN { printf "%-10s %12.1f %12.1f %7.2fx\n", c, a * 1e6, b * 1e6, a / b }'
  done
fi
