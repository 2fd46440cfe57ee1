#!/usr/bin/env bash
# A test that skips cannot fail: on a machine set up by scripts/setup.sh every prerequisite is
# there, so a missing one is a failure, never a skip.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if grep -rn --include='*.cpp' --include='*.h' -E 'GTEST_SKIP|DISABLED_' "$top/tests" "$top/winsim/tests"; then
  echo "no-skips: the tests above skip or are disabled; fail with a message instead" >&2
  exit 1
fi
echo "no-skips: no test skips"
