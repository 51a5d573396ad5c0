#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer into build-asan/, runs the tests without the slow ones, then
# runs each program on examples/shop. Fails when a test fails, a program ends
# with another status than it should, or a sanitizer reports anything.
# Needs nothing beyond scripts/setup.sh: g++ brings the sanitizer runtimes.
# The build takes several times as long as a plain one; JOBS sets its jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-asan"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# Undefined behaviour ends the process; a leak fails it at exit.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="report_objects=0"

echo "==> configuring $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
echo "==> building"
cmake --build "$build" -j "$jobs"

echo "==> tests (without the slow ones)"
env -u LD_LIBRARY_PATH ctest --test-dir "$build" -j "$jobs" -LE slow --output-on-failure --timeout 1200

echo "==> the programs on examples/shop"
tmp="$(realpath "$(mktemp -d)")"
trap 'rm -rf "$tmp"' EXIT
# A private copy of the programs: br keeps its data/ folder beside libbr.so.
cp -a "$build/bin" "$tmp/bin"
rm -rf "$tmp/bin/data"
bin="$tmp/bin"
shop="$tmp/shop"
cp -a "$here/examples/shop" "$shop"
session="$tmp/session/.brindle"
sh "$here/examples/guardrail/write_fresh.sh" "$session" >/dev/null
failures=0

# run WANT_STATUS INPUT_FILE NAME ARGS...: runs one program, its output kept aside.
run() {
  local want="$1" input="$2" name="$3"
  shift 3
  local status=0
  env -u LD_LIBRARY_PATH "$@" <"$input" >"$tmp/out" 2>"$tmp/err" || status=$?
  if [ "$status" -ne "$want" ] || grep -qE 'Sanitizer|runtime error:' "$tmp/err"; then
    echo "FAIL: $name: status $status (want $want)"
    cat "$tmp/err"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

printf '' >"$tmp/none"
edit='{"tool_name": "Edit", "tool_input": {"file_path": "'"$tmp"'/session/src/services/orders.ts"}}'
remove='{"tool_name": "Bash", "tool_input": {"command": "rm -rf '"$tmp"'/session/src/api/checkout.ts"}}'
read_only='{"tool_name": "Edit", "tool_input": {"file_path": "'"$tmp"'/session/src/services/payments.ts"}}'
printf '%s' "$edit" >"$tmp/edit.json"
printf '%s' "$remove" >"$tmp/remove.json"
printf '%s' "$read_only" >"$tmp/read_only.json"
question="Explain the checkout flow"

cd "$tmp"
run 0 "$tmp/none" "codemap" "$bin/codemap" --root "$shop" --out "$tmp/cm/info_graph.json"
run 0 "$tmp/none" "codemap (re-scan)" "$bin/codemap" --root "$shop" --out "$tmp/cm/info_graph.json"
run 0 "$tmp/none" "syntaxmap" "$bin/syntaxmap" --root "$shop" --out "$tmp/sm/info_graph.json"
run 0 "$tmp/none" "syntaxmap (re-scan)" "$bin/syntaxmap" --root "$shop" --out "$tmp/sm/info_graph.json"
run 0 "$tmp/none" "syntaxmap --compare" "$bin/syntaxmap" --root "$shop" --out "$tmp/cmp/info_graph.json" --compare
run 0 "$tmp/none" "br scan" "$bin/br" scan --root "$shop"
run 0 "$tmp/none" "br retrieve" "$bin/br" retrieve --query "Where are orders priced?"
run 0 "$tmp/none" "br retrieve --json" "$bin/br" retrieve --query "Where are orders priced?" --json
run 0 "$tmp/none" "br prime" "$bin/br" prime --query "Where are orders priced?"
run 0 "$tmp/none" "briefing" "$bin/briefing" "$question" "$shop"
run 0 "$tmp/none" "brc-claude --dry-run" "$bin/brc-claude" --dry-run --project-root "$shop" "$question"
run 1 "$tmp/edit.json" "guardrail (an edited file: warned)" BR_DATA_DIR="$session" "$bin/guardrail"
run 2 "$tmp/remove.json" "guardrail (rm -rf of a file edited twice: blocked)" BR_DATA_DIR="$session" "$bin/guardrail"
run 0 "$tmp/read_only.json" "guardrail (a file only read: allowed)" BR_DATA_DIR="$session" "$bin/guardrail"

if [ "$failures" -ne 0 ]; then
  echo "sanitize: $failures program run(s) failed"
  exit 1
fi
echo "sanitize: all tests and program runs clean"
