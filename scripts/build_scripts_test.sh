#!/usr/bin/env bash
# What scripts/demo.sh and scripts/test.sh build. Each runs from a copied
# checkout whose setup step does nothing, with cmake and ctest replaced on PATH
# by stand-ins that record their arguments, and with the built programs copied
# into the build folder, so the demo then runs them as it would after a build.
# Then the build's own "programs" target, which the demo asks for, must make
# the programs, their libraries and the grammars, and no test or benchmark.
# Usage: build_scripts_test.sh BUILD_DIR SOURCE_DIR GENERATOR MAKE_PROGRAM
set -euo pipefail
build="$1"
source="$2"
generator="$3"
make_program="$4"

tmp="$(realpath "$(mktemp -d)")"
trap 'rm -rf "$tmp"' EXIT
checkout="$tmp/checkout"
copy="$tmp/build"
stubs="$tmp/stubs"
log="$tmp/calls"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$checkout/scripts" "$checkout/examples" "$copy/bin" "$stubs"
cp "$source"/scripts/{build,demo,test}.sh "$checkout/scripts/"
printf '#!/usr/bin/env bash\n' > "$checkout/scripts/setup.sh"
cp -r "$source/examples/shop" "$checkout/examples/shop"
cp -r "$build"/bin/{br,brc-claude,briefing,codemap,syntaxmap,grammars} "$build"/bin/lib*.so \
  "$copy/bin/"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$log" > "$stubs/$tool"
  chmod +x "$stubs/$tool"
done

# Runs one script of the copied checkout; its output goes to $tmp/out, and
# the build's commands asked for to $log.
run() {
  rm -f "$log"
  env KORVANE_BUILD_DIR="$copy" PATH="$stubs:/usr/bin:/bin" "$@" </dev/null >"$tmp/out" 2>&1
}

cores="$(nproc)"
while IFS='|' read -r level script wanted; do
  what="$script with CMAKE_BUILD_PARALLEL_LEVEL='$level'"
  level_env=(-u CMAKE_BUILD_PARALLEL_LEVEL)
  [ -z "$level" ] || level_env=(CMAKE_BUILD_PARALLEL_LEVEL="$level")
  if ! run env "${level_env[@]}" bash "$checkout/scripts/$script"; then
    fail "$what exited non-zero: $(cat "$tmp/out")"
    continue
  fi
  wanted="${wanted//CORES/$cores}"
  build_call="$(grep '^cmake --build ' "$log" || true)"
  [ "$build_call" = "cmake --build $copy $wanted" ] ||
    fail "$what asked for '$build_call', not 'cmake --build $copy $wanted'"
  # The demo then ran the copied programs to the end: the context block
  # follows its last phase line. The block goes through a file, not a pipe:
  # grep -q leaves at its first match, and under pipefail the SIGPIPE of a
  # writer still writing would fail the check.
  if [ "$script" = demo.sh ]; then
    sed -n '/^==> packing the context block/,$p' "$tmp/out" > "$tmp/block"
    grep -q '^- \*\*`src/api/checkout.ts' "$tmp/block" ||
      fail "$what printed no context block: $(head -c 2000 "$tmp/out")"
  fi
done <<'EOF'
3|demo.sh|-j 3 --target programs
|demo.sh|-j CORES --target programs
3|test.sh|-j 3
|test.sh|-j CORES
EOF

# What the "programs" target links: every program, library and grammar of the
# install, and nothing else.
if [ "$generator" != Ninja ]; then
  echo "SKIP: the programs target is inspected through Ninja only (generator: $generator)"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi
"$make_program" -C "$build" -t commands programs | grep -o ' -o bin/[^ ]*' |
  sed 's/ -o bin\///' | sort -u > "$tmp/linked"
sort > "$tmp/expected" <<'EOF'
br
brc-claude
briefing
codemap
guardrail
syntaxmap
libbr.so
libbrc_claude.so
libbriefing.so
libcodemap.so
libkorvane_common.so
libsyntaxmap.so
grammars/libtree-sitter-go.so
grammars/libtree-sitter-javascript.so
grammars/libtree-sitter-python.so
grammars/libtree-sitter-tsx.so
grammars/libtree-sitter-typescript.so
EOF
diff "$tmp/expected" "$tmp/linked" >"$tmp/diff" ||
  fail "the programs target links other files (< missing, > extra): $(cat "$tmp/diff")"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "build scripts: the demo builds the programs, test.sh everything, in the jobs asked for"
