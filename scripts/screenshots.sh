#!/usr/bin/env bash
# Draws every window, dialog, overlay phase and the tray menu offscreen into PNG pictures in
# build/screenshots/ (or the folder given as $1).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVIN_BUILD_DIR:-$top/build}"
out="${1:-$build/screenshots}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$top" -B "$build" -G Ninja -DTOLVIN_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvin_uishots
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$build/tools/tolvin_uishots" "$out"
