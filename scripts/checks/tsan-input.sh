#!/usr/bin/env bash
# Builds the input and typing tests with ThreadSanitizer in build-tsan/ and runs them; a data race
# reported from our code fails the run. Frames inside Qt and GLib are suppressed
# (tests/support/tsan-qt.supp): Debian builds them without the sanitizer.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TOLVIN_TSAN_BUILD_DIR:-$top/build-tsan}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1" "-DCMAKE_C_FLAGS=-fsanitize=thread -O1" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" >/dev/null
cmake --build "$build" -j "${TOLVIN_JOBS:-$(nproc)}" \
  --target test_input test_typing tolvin_dictionaries tolvin_spell_dictionaries
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export TSAN_OPTIONS="suppressions=$top/tests/support/tsan-qt.supp halt_on_error=0"
cd "$build"
ctest --output-on-failure -j "${TOLVIN_JOBS:-$(nproc)}" \
  -R "^(KeyEventDispatcherTest|Dispatcher|ListContinuation|LayoutSwitchActionNotice|HookRouter|ReplacementLifecycle|TokenTracker|Hotkey|LayoutMaps|PromptHotkey)"
