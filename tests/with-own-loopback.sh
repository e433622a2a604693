#!/usr/bin/env bash
# Runs a test program that binds the fixed loopback ports of local model servers (11434, 1234), or
# probes them and expects to find nothing there, where no other program sees those ports: in a
# network namespace of its own with only loopback up. Root makes the namespace directly; anyone
# else makes it inside a user namespace where they are root, and maps themselves back to their own
# ids for the program, which so has no more rights over files than before.
#
# Where the machine allows no such namespace, the program takes turns with every other such
# program on the machine instead, through an flock on the file CORVANE_LOOPBACK_PORT_LOCK names.
#
# CORVANE_TEST_TIME_LIMIT (seconds, 0 or unset for none) limits the program's run: SIGTERM once it
# has passed, SIGKILL 30 s later (LoopbackPortTests.cmake counts on that grace). It counts from the
# program's start, so a wait for the lock never uses it up. CORVANE_LOOPBACK_LOCK_WAIT (seconds, 0 or
# unset for none) bounds that wait; past it the script gives up and fails.
#
# Usage: with-own-loopback.sh PROGRAM [ARGUMENT...]
#        with-own-loopback.sh --check    succeeds when this machine allows a namespace
set -euo pipefail

lock=${CORVANE_LOOPBACK_PORT_LOCK:-/tmp/corvane-test-loopback-model-ports.lock}
limit=${CORVANE_TEST_TIME_LIMIT:-0}
lock_wait=${CORVANE_LOOPBACK_LOCK_WAIT:-0}
unset CORVANE_LOOPBACK_PORT_LOCK CORVANE_TEST_TIME_LIMIT CORVANE_LOOPBACK_LOCK_WAIT
uid=$(id -u)
gid=$(id -g)

# Each is a command prefix that runs the rest of the line in a new network namespace whose
# loopback is up; the first that works here is taken.
as_root=(unshare --net -- bash -c 'ip link set dev lo up && exec "$@"' bash)
as_user=(unshare --map-root-user --net -- bash -c
         'ip link set dev lo up && exec unshare --map-user="$1" --map-group="$2" -- "${@:3}"' bash "$uid" "$gid")
enter=()
if "${as_root[@]}" true 2>/dev/null; then
  enter=("${as_root[@]}")
elif "${as_user[@]}" true 2>/dev/null; then
  enter=("${as_user[@]}")
fi

if [ "${1:-}" = "--check" ]; then
  [ ${#enter[@]} -gt 0 ]
  exit
fi

command=("$@")
if [ "$limit" -gt 0 ]; then
  command=(timeout --verbose --kill-after=30 "$limit" "${command[@]}")
fi

if [ ${#enter[@]} -gt 0 ]; then
  exec "${enter[@]}" "${command[@]}"
fi

# Read-only is enough for flock, and lets the file made by one user serve another. The program
# inherits the descriptor, so the lock is held until it ends.
[ -e "$lock" ] || : >>"$lock"
exec 9<"$lock"
if ! flock --nonblock 9; then
  echo "with-own-loopback: no network namespace here; waiting for $lock" >&2
  if [ "$lock_wait" -gt 0 ]; then
    if ! flock --timeout "$lock_wait" 9; then
      echo "with-own-loopback: gave up after waiting $lock_wait s for $lock" >&2
      exit 1
    fi
  else
    flock 9
  fi
fi
exec "${command[@]}"
