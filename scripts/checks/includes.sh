#!/usr/bin/env bash
# Fails when a folder of src/ includes one that docs/architecture.md does not allow.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/includes.py"
