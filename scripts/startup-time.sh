#!/usr/bin/env bash
# Times the desktop application's start in a real X server: from launch to its window being
# mapped and to its first frame drawn, over a fresh home folder each run, under Xvfb with the
# software renderer. The first frame is the first one Qt's render loop reports as rendered; its
# polish, sync and render times are printed with it.
#
#   scripts/startup-time.sh [corvane executable] [runs]
#
# Defaults: build/release/CorvaneMac/corvane (else build/asan/...), 3 runs. Run it on a quiet
# machine; for the keyring of a desktop session, run it under scripts/with-test-keyring.sh.
set -euo pipefail
script="$(realpath "$0")"
cd "$(dirname "$0")/.."

# One run, inside the X server: prints "<mapped ms> <first frame ms> <first frame's own line>".
one_run() {
  local exe="$1" home log start now mapped="" framed="" pid
  home="$(mktemp -d)"
  mkdir -p -m 700 "$home/runtime"
  log="$home/stderr"
  start="$(date +%s%N)"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop.debug=true" \
    "$exe" 2>"$log" &
  pid=$!
  for _ in $(seq 1 3000); do
    now="$(date +%s%N)"
    if [[ -z "$mapped" ]] && xwininfo -root -tree 2>/dev/null | grep -q '"Corvane"'; then
      mapped=$(( (now - start) / 1000000 ))
    fi
    if [[ -z "$framed" ]] && grep -qi 'frame rendered' "$log" 2>/dev/null; then
      framed=$(( (now - start) / 1000000 ))
    fi
    [[ -n "$mapped" && -n "$framed" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  local line
  line="$(grep -i -m1 'frame rendered' "$log" 2>/dev/null | sed 's/^.*[Ff]rame rendered/frame rendered/' || true)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "${mapped:-none} ${framed:-none} ${line}"
}
if [[ "${1:-}" == "--inside" ]]; then
  one_run "$2"
  exit 0
fi

exe="${1:-}"
if [[ -z "$exe" ]]; then
  for candidate in build/release/CorvaneMac/corvane build/asan/CorvaneMac/corvane; do
    if [[ -x "$candidate" ]]; then exe="$candidate"; break; fi
  done
fi
runs="${2:-3}"
if [[ -z "$exe" || ! -x "$exe" ]]; then
  echo "startup-time: no corvane executable; build one first" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "startup-time: xvfb-run is missing" >&2; exit 1; }
command -v xwininfo >/dev/null || { echo "startup-time: xwininfo is missing (x11-utils)" >&2; exit 1; }
exe="$(realpath "$exe")"


echo "executable: $exe"
for run in $(seq 1 "$runs"); do
  result="$(xvfb-run -a -s "-screen 0 1600x1000x24" "$script" --inside "$exe")"
  read -r mapped framed rest <<<"$result"
  echo "run $run: window mapped ${mapped} ms, first frame ${framed} ms (${rest})"
done
