#!/usr/bin/env bash
# Builds the Windows layer and its shared tests with MinGW-w64 into one Windows test executable
# (tests/wine) and runs it under wine64 in Xvfb, in a fresh wine prefix inside the build folder.
# Fails when the build or a test fails. TOLVIN_WINE_FILTER narrows the tests (a GoogleTest filter).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TOLVIN_BUILD_DIR:-$top/build}/wine"
wine="${WINE64:-/usr/lib/wine/wine64}"
wineserver="$(dirname "$wine")/wineserver"

for tool in x86_64-w64-mingw32-g++-posix xvfb-run "$wine"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wine-tests: $tool not found (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

cmake -S "$top/tests/wine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DTOLVIN_WERROR=ON >/dev/null
cmake --build "$build" -j "${TOLVIN_WINE_JOBS:-6}"

# A fresh prefix each run: nothing a previous run left (clipboard owner, registry) carries over.
export WINEPREFIX="$build/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko prompts in a new prefix
rm -rf "$WINEPREFIX"
filter=()
[ -n "${TOLVIN_WINE_FILTER:-}" ] && filter=(--gtest_filter="$TOLVIN_WINE_FILTER")
status=0
xvfb-run -a -s "-screen 0 1024x768x24" \
  bash -c '"$1" "$2" "${@:3}"; status=$?; "$0" -k; exit $status' \
  "$wineserver" "$wine" "$build/tolvin_wine_tests.exe" --gtest_brief=1 "${filter[@]}" || status=$?
if [ "$status" != 0 ]; then
  echo "wine-tests: FAILED (exit status $status)" >&2
  exit 1
fi
echo "wine-tests: the Windows layer's shared tests pass on wine"
