#!/usr/bin/env bash
# Builds and starts the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)" --target corvane
exec build/debug/CorvaneMac/corvane "$@"
