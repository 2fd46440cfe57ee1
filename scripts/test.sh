#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVIN_BUILD_DIR:-$top/build}"
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
for check in "$top"/scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $(basename "$check")"
  bash "$check"
done
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
