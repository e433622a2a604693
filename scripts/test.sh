#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer and runs the whole suite,
# then builds the fuzz targets with clang and runs each for a few seconds.
# Usage: scripts/test.sh [extra ctest arguments, e.g. -L crypto]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

# The sanitizer and fuzz builds take about 4 GB; a full disk shows up late, as a failed link.
free_kb=$(df -Pk . | awk 'NR==2 {print $4}')
if [ "${free_kb:-0}" -lt $((6 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kb / 1024)) MB free here; the test builds need about 4 GB." >&2
fi

jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"

# The secret-store tests talk to a real gnome-keyring in a private D-Bus session, HOME and
# runtime folder, so nothing touches the user's own keyring.
scripts/with-test-keyring.sh ctest --preset asan -j "$jobs" --timeout 900 "$@"

if [ "${CORVANE_SKIP_FUZZ:-0}" != "1" ] && [ $# -eq 0 ]; then
  scripts/fuzz.sh "${CORVANE_FUZZ_SECONDS:-5}"
fi
