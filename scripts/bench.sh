#!/usr/bin/env bash
# Builds Tolvin and runs every benchmark under build/bench (or only those whose name matches $1).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVIN_BUILD_DIR:-$top/build}"
"$top/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for b in "$build"/bench/*; do
  # Only the benchmark programs: the folder also holds CMake's own files and folders.
  [ -f "$b" ] && [ -x "$b" ] || continue
  [ -n "${1:-}" ] && [[ "$(basename "$b")" != *"$1"* ]] && continue
  echo "== $(basename "$b")"
  "$b"
done
