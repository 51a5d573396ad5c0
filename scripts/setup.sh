#!/usr/bin/env bash
# Installs every system dependency of the build on Debian 12. Safe to run again:
# apt-get runs only when a package is missing, npm only when the lockfile's
# packages are not yet in node_modules.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Package managers print pages of progress; their output is kept aside and
# shown only when they fail.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
quietly() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: failed: $*" >&2
    exit 1
  fi
}

packages=(
  build-essential cmake ninja-build pkg-config
  libpcre2-dev libicu-dev nlohmann-json3-dev libsimdjson-dev libssl-dev
  libgtest-dev googletest
  universal-ctags hyperfine bc time jq
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js and npm fetch the pinned tree-sitter sources; a machine that already
# has them (from any source) keeps its own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: apt-get install ${missing[*]}"
  quietly $sudo apt-get update -qq
  quietly $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Pinned tree-sitter runtime and grammars (sources only; no install scripts run).
if [ -f "$here/third_party/package.json" ]; then
  if [ ! -f "$here/third_party/node_modules/.package-lock.json" ] ||
     ! cmp -s "$here/third_party/package-lock.json" "$here/third_party/node_modules/.lock-stamp"; then
    echo "setup: npm ci (tree-sitter sources)"
    (cd "$here/third_party" && quietly npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$here/third_party/package-lock.json" "$here/third_party/node_modules/.lock-stamp"
  fi
fi
