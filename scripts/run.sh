#!/usr/bin/env bash
# Builds and starts the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)"
app=build/debug/CorvaneMac/corvane
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "The desktop application is not built yet; the libraries and tests are."
