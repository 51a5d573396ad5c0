#!/usr/bin/env bash
# Fails when a function, object, vtable or type information of the project's
# own namespaces is exported by more than one shared library of the build:
# a process that loads several of them would then run whichever copy the
# loader met first. Weak instantiations of library templates over our types
# (std::vector<korvane::Node>) are left out: the loader binds them to one copy.
set -euo pipefail
bin="${1:?usage: one_copy_test.sh BIN_DIR}"
shopt -s nullglob
libs=("$bin"/*.so)
[ ${#libs[@]} -gt 1 ] || { echo "no shared libraries in $bin" >&2; exit 1; }
dups="$(
  for lib in "${libs[@]}"; do
    nm -DC --defined-only "$lib" | cut -d' ' -f3- |
      sed -E 's/^(vtable|typeinfo|typeinfo name|guard variable) for //' |
      grep -E '^(korvane|br|codemap|briefing|brc_claude|guardrail|syntaxmap)::' |
      sort -u
  done | sort | uniq -d
)"
if [ -n "$dups" ]; then
  echo "defined in more than one shared library:" >&2
  echo "$dups" >&2
  exit 1
fi
