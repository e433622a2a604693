#!/usr/bin/env bash
# Builds the desktop application (optimised) and opens its window. A `corvane` already running
# is asked to show its window instead, and this one ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target corvane
exec build/release/CorvaneMac/corvane "$@"
