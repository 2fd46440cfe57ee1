#!/usr/bin/env bash
# Installs what is missing, builds Tolvin and starts it. Arguments go to the program
# (for example --hidden). Without a display it runs on Qt's offscreen platform.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVIN_BUILD_DIR:-$top/build}"
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; Tolvin runs on Qt's offscreen platform (nothing is shown)"
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/bin/tolvin" "$@"
