#!/usr/bin/env bash
# Set up, build the release preset and start the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/zorv-gui "$@"
