#!/usr/bin/env bash
# Configures and builds Tolvin in build/ (Ninja). Extra arguments go to the CMake configure step.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVIN_BUILD_DIR:-$top/build}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$top" -B "$build" -G Ninja -DTOLVIN_WERROR="$werror" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
