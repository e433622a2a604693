#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a few seconds.
# Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target all_fuzz

# Runs one target for its seconds over a copy of its corpus; the outcome goes to "$2".
run_one() {
  local target="$1" out="$2" name corpus work
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 "$work" >"$work.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'Done [0-9]* runs' "$work.log" | tail -1))" >"$out"
  else
    { echo "fuzz $name: FAILED"; tail -40 "$work.log"; } >"$out"
  fi
  rm -rf "$work" "$work.log"
}

# Each target runs single-threaded for its seconds, so as many run at once as there are cores;
# the outcomes are printed in the targets' order.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
jobs_at_once=$(nproc)
targets=()
for target in build/fuzz/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  targets+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n || true; done
  run_one "$target" "$results/$(basename "$target")" &
done
wait

status=0
for target in "${targets[@]}"; do
  out="$results/$(basename "$target")"
  if [ -f "$out" ]; then cat "$out"; else echo "fuzz $(basename "$target"): FAILED (no outcome)"; fi
  grep -qs ': ok (' "$out" || status=1
done
exit $status
