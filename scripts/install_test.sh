#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it the way a user without
# root does: the programs run as an unprivileged user (as root: nobody, through
# setpriv) through links in a separate bin folder, and br keeps its stored graph
# in the prefix's own data/ folder.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"

tmp="$(realpath "$(mktemp -d)")"
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
prefix="$tmp/prefix"
links="$tmp/links"
shop="$tmp/shop"
home="$tmp/home"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

[ -d "$prefix/bin" ] || { echo "FAIL: cmake --install put nothing in $prefix/bin"; exit 1; }
for f in br brc-claude briefing codemap guardrail syntaxmap \
         libbr.so libbrc_claude.so libbriefing.so libcodemap.so libsyntaxmap.so libkorvane_common.so \
         grammars/libtree-sitter-typescript.so grammars/libtree-sitter-tsx.so \
         grammars/libtree-sitter-javascript.so grammars/libtree-sitter-python.so \
         grammars/libtree-sitter-go.so; do
  [ -f "$prefix/bin/$f" ] || fail "not installed: bin/$f"
done
extra="$(cd "$prefix" && find . -name '*_test' -o -name 'bench_*' -o -name '*_probe' \
         -o -name '*standin*' -o -name 'libguardrail.so')"
[ -z "$extra" ] || fail "test or bench files installed: $extra"
[ ! -e "$prefix/bin/data" ] || fail "the install itself wrote bin/data"

mkdir "$links" "$home"
for p in br brc-claude syntaxmap; do
  ln -s "$prefix/bin/$p" "$links/$p"
done
cp -r "$source/examples/shop" "$shop"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$prefix" "$home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# Runs one linked program from the user's home, with a clean environment.
run() {
  local name="$1"
  shift
  (cd "$home" && env -i HOME="$home" PATH="$links:/usr/bin:/bin" \
    "${as_user[@]}" "$name" "$@" >"$tmp/out" 2>"$tmp/err")
}

graph="$prefix/bin/data/info_graph.json"
stored_root() {
  grep -q "^  \"root\": \"$shop\",\$" "$graph" 2>/dev/null
}

# A fresh install has no stored graph: brc-claude scans and stores it.
if run brc-claude --dry-run --project-root "$shop" "Explain the checkout flow"; then
  grep -q 'checkout' "$tmp/out" || fail "brc-claude printed no context block: $(cat "$tmp/out")"
else
  fail "brc-claude exited $?: $(cat "$tmp/err")"
fi
stored_root || fail "brc-claude left no graph of the project in the prefix's data/"

rm -f "$graph"
if run br scan --root "$shop"; then
  stored_root || fail "br scan left no graph of the project in the prefix's data/"
else
  fail "br scan exited $?: $(cat "$tmp/err")"
fi

# syntaxmap finds grammars/ beside the installed program, not beside the link.
if run syntaxmap --root "$shop" --out "$home/syntaxmap/info_graph.json"; then
  head -n 1 "$tmp/out" | grep -q '^\[AST\] ' || fail "syntaxmap ran without its grammars: $(cat "$tmp/out")"
else
  fail "syntaxmap exited $?: $(cat "$tmp/out" "$tmp/err")"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "install: programs run from $prefix through links, graph stored in bin/data"
