#!/usr/bin/env bash
# Times the desktop application's start in a real X server: from launch to main(), to its window
# being mapped (first exposed) and to its first frame swapped, over a fresh home folder each run,
# under Xvfb, for each of Qt Quick's back-ends. The application stamps its own start-up marks
# (logging category corvane.startup, each with the wall clock in microseconds); this script notes
# the wall clock just before it starts the program and reads the marks from a pipe as they come, so
# nothing polls the X server or the process while it starts. The first frame's polish, sync and
# render times from Qt's render loop are printed with it.
#
#   scripts/startup-time.sh [corvane executable] [runs] [back-end ...]
#
# Back-ends: "software" (QT_QUICK_BACKEND=software), "opengl" (QSG_RHI_BACKEND=opengl: OpenGL,
# which under Xvfb is Mesa's software rasteriser) and "auto" (neither set: the application picks,
# from the machine's graphics devices and, where there is one, the OpenGL renderer). Defaults: build/release/CorvaneMac/corvane (else build/asan/...),
# 3 runs, all three back-ends. Run it on a quiet machine; for the keyring of a desktop session, run
# it under scripts/with-test-keyring.sh. Each run prints its figures; each back-end ends with a line
# of medians.
set -euo pipefail
script="$(realpath "$0")"
cd "$(dirname "$0")/.."

# The wall clock in microseconds, without starting a process.
now_us() { local t="$EPOCHREALTIME"; echo "${t/[.,]/}"; }

# One run, inside the X server: prints "<main ms> <mapped ms> <first frame ms> <processor ms> graphics
# <what the application chose>; <first frame's own line>", the first three counted from launch, the
# processor time the process's own up to its first frame.
one_run() {
  local exe="$1" backend="$2" home pipe pid start line stamp main="" mapped="" framed="" cpu="" rendered=""
  local graphics="unmarked"
  local chosen=()
  case "$backend" in
    software) chosen=(QT_QUICK_BACKEND=software) ;;
    opengl) chosen=(QSG_RHI_BACKEND=opengl) ;;
    auto) ;;
    *) echo "startup-time: unknown back-end $backend" >&2; return 1 ;;
  esac
  home="$(mktemp -d)"
  mkdir -p -m 700 "$home/runtime"
  pipe="$home/stderr"
  mkfifo "$pipe"
  # Opened for reading and writing, so the program's end of the pipe opens at once.
  exec 3<>"$pipe"
  start="$(now_us)"
  env -u QT_QUICK_BACKEND -u QMLSCENE_DEVICE -u QSG_RHI_BACKEND "${chosen[@]}" \
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    QT_LOGGING_RULES="corvane.startup.debug=true;qt.scenegraph.time.renderloop.debug=true" \
    "$exe" 2>"$pipe" &
  pid=$!
  # A mark reads "corvane.startup: <step>: <n> ms after main, <n> ms processor time (wall clock <µs> us)".
  # Waits at most 30 s for the first frame, and after it a second for its render-loop line; a
  # program that ends before its first frame ends the run at once.
  local waited=0
  while [[ -z "$framed" || -z "$rendered" ]]; do
    if ! IFS= read -r -t 1 line <&3; then
      waited=$((waited + 1))
      if [[ -n "$framed" ]] || ((waited >= 30)) || ! kill -0 "$pid" 2>/dev/null; then break; fi
      continue
    fi
    if [[ "$line" =~ ^corvane\.startup:\ ([a-z ]+):.*wall\ clock\ ([0-9]+)\ us ]]; then
      stamp=$(( (BASH_REMATCH[2] - start) / 1000 ))
      case "${BASH_REMATCH[1]}" in
        main) main="$stamp" ;;
        "software graphics chosen") graphics="software" ;;
        "default graphics kept") graphics="default" ;;
        "window mapped") mapped="$stamp" ;;
        "first frame swapped")
          framed="$stamp"
          [[ "$line" =~ \ ([0-9]+)\ ms\ processor\ time ]] && cpu="${BASH_REMATCH[1]}"
          ;;
      esac
    elif [[ -z "$rendered" && "$line" =~ [Ff]rame\ rendered(.*)$ ]]; then
      rendered="frame rendered${BASH_REMATCH[1]}"
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec 3<&-
  rm -rf "$home"
  echo "${main:-none} ${mapped:-none} ${framed:-none} ${cpu:-none} graphics ${graphics}; ${rendered}"
}
if [[ "${1:-}" == "--inside" ]]; then
  one_run "$2" "$3"
  exit 0
fi

exe="${1:-}"
if [[ -z "$exe" ]]; then
  for candidate in build/release/CorvaneMac/corvane build/asan/CorvaneMac/corvane; do
    if [[ -x "$candidate" ]]; then exe="$candidate"; break; fi
  done
fi
runs="${2:-3}"
backends=("${@:3}")
((${#backends[@]})) || backends=(software opengl auto)
if [[ -z "$exe" || ! -x "$exe" ]]; then
  echo "startup-time: no corvane executable; build one first" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "startup-time: xvfb-run is missing" >&2; exit 1; }
exe="$(realpath "$exe")"

median() { sort -n | awk 'NF { v[++n] = $1 } END { if (!n) print "none"; else print v[int((n + 1) / 2)] }'; }

echo "executable: $exe"
summary=()
for backend in "${backends[@]}"; do
  mains=() mappeds=() frames=() cpus=()
  for run in $(seq 1 "$runs"); do
    result="$(xvfb-run -a -s "-screen 0 1600x1000x24" "$script" --inside "$exe" "$backend")"
    read -r main mapped framed cpu rest <<<"$result"
    echo "$backend run $run: main ${main} ms, window mapped ${mapped} ms, first frame ${framed} ms," \
      "processor time ${cpu} ms (${rest})"
    [[ "$main" == none ]] || mains+=("$main")
    [[ "$mapped" == none ]] || mappeds+=("$mapped")
    [[ "$framed" == none ]] || frames+=("$framed")
    [[ "$cpu" == none ]] || cpus+=("$cpu")
  done
  line="$backend, median of $runs: main $(printf '%s\n' "${mains[@]}" | median) ms,"
  line+=" window mapped $(printf '%s\n' "${mappeds[@]}" | median) ms,"
  line+=" first frame $(printf '%s\n' "${frames[@]}" | median) ms,"
  line+=" processor time $(printf '%s\n' "${cpus[@]}" | median) ms"
  summary+=("$line")
done
printf '%s\n' "${summary[@]}"
