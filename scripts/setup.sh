#!/usr/bin/env bash
# Installs what Tolvin needs to build, run and test on Debian 12. A second run is quick:
# packages already installed are not asked for again.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-httpserver-dev libgl-dev
  qt6-websockets-dev openssl gnupg-l10n
  libhunspell-dev hunspell-tools hunspell-ru hunspell-en-us
  nlohmann-json3-dev libsodium-dev libsamplerate0-dev libmimalloc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix
  xvfb xauth
  zlib1g-dev manpages manpages-ru debian-faq debian-faq-ru developers-reference developers-reference-ru
  maint-guide maint-guide-ru
  espeak-ng
  python3-onnx
  fonts-noto-core
  googletest wine64
)
# Node.js may come from elsewhere than Debian; ask for Debian's only when npm is missing.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The speech engine runtime comes from npm, pinned; it lives in an ignored folder of the checkout.
# Without it the speech tests cannot run, so a failed install fails the set-up.
sherpa_version="1.13.8"
sherpa_dir="$top/third_party/npm"
sherpa_package="$sherpa_dir/node_modules/sherpa-onnx-linux-x64"
if [ ! -f "$sherpa_package/package.json" ] ||
   ! grep -q "\"version\": \"$sherpa_version\"" "$sherpa_package/package.json"; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: error: npm is missing, so sherpa-onnx-linux-x64 cannot be installed" >&2
    exit 1
  fi
  mkdir -p "$sherpa_dir"
  echo "setup: installing sherpa-onnx-linux-x64@$sherpa_version"
  if ! (cd "$sherpa_dir" && npm install --silent --no-audit --no-fund --no-save \
          --prefix "$sherpa_dir" "sherpa-onnx-linux-x64@$sherpa_version" >/dev/null); then
    echo "setup: error: sherpa-onnx-linux-x64@$sherpa_version could not be installed" >&2
    exit 1
  fi
fi
for library in libsherpa-onnx-c-api.so libonnxruntime.so; do
  if [ ! -f "$sherpa_package/$library" ]; then
    echo "setup: error: $library is missing from $sherpa_package" >&2
    exit 1
  fi
done
