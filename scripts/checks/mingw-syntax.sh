#!/usr/bin/env bash
# Compiles every file of src/platform/windows/ with the MinGW-w64 cross compiler against its
# Windows headers (syntax only), so that the Windows layer keeps compiling on Windows and winsim's
# declarations do not drift from the real ones.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

# Files whose APIs the MinGW headers lack, each with its reason:
#   UiaClient.cpp: the UI Automation client interfaces (IUIAutomation and its elements, patterns
#     and text ranges) are missing from the MinGW headers. Every other file reaches UI
#     Automation only through UiaClient.h, which names no UI Automation type but by forward
#     declaration, so the rest of the focus and text-extraction code stays checked.
exceptions=(UiaClient.cpp)

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "mingw-syntax: $cxx not found (scripts/setup.sh installs g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

# Qt's headers are the same on every platform; the few Windows files that hand Qt types over
# (the icon provider, the update installer) are checked against them too.
qt="$(pkg-config --variable=includedir Qt6Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)"
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -DNOMINMAX -DUNICODE -D_UNICODE
       -I "$top/src" -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui")
failed=0
checked=0
shopt -s nullglob
for file in "$top"/src/platform/windows/*.cpp "$top"/src/platform/windows/*.h; do
  name="$(basename "$file")"
  skip=0
  for e in "${exceptions[@]}"; do
    [ "$e" = "$name" ] && skip=1
  done
  if [ "$skip" = 1 ]; then
    echo "mingw-syntax: skipped $name"
    continue
  fi
  if [[ "$file" == *.h ]]; then
    # A header on its own: a translation unit that includes just it.
    source_text="#include \"platform/windows/$name\""
    if ! printf '%s\n' "$source_text" | "$cxx" "${flags[@]}" -x c++ -; then
      echo "mingw-syntax: FAILED $name" >&2
      failed=1
    fi
  elif ! "$cxx" "${flags[@]}" "$file"; then
    echo "mingw-syntax: FAILED $name" >&2
    failed=1
  fi
  checked=$((checked + 1))
done

# The speech engine's Windows code sits under #ifdef _WIN32 beside its Linux half: junctions,
# final and short paths (EngineLinks, EngineLayout), the system folder's tar.exe (EnginePackage) and the
# library loading (SherpaApi). Their libsodium and nlohmann-json headers are plain C and C++ and
# come from the Debian packages, through a folder that holds only them.
extra="$(mktemp -d)"
trap 'rm -rf "$extra"' EXIT
ln -s /usr/include/sodium.h "$extra/sodium.h"
ln -s /usr/include/sodium "$extra/sodium"
ln -s /usr/include/nlohmann "$extra/nlohmann"
for name in EngineLayout.cpp EngineLinks.cpp EnginePackage.cpp SherpaApi.cpp EngineManifest.cpp; do
  if ! "$cxx" "${flags[@]}" -isystem "$extra" "$top/src/speech/engine/$name"; then
    echo "mingw-syntax: FAILED speech/engine/$name" >&2
    failed=1
  fi
  checked=$((checked + 1))
done

if [ "$failed" != 0 ]; then
  exit 1
fi
echo "mingw-syntax: $checked files compile against the MinGW-w64 headers"
