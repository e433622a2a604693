#!/usr/bin/env bash
# Checks the time limits of the port-bound tests where the machine allows no network namespace:
# a scratch CTest project whose two entries run through with-own-loopback.sh and are set up by
# LoopbackPortTests.cmake, as the suite's are, with an `unshare` that always fails first on PATH.
# This script holds their lock file; once the first entry has waited for it longer than
# `ctest --timeout`, the lock is let go. The entry that then runs a quick program passes; the one
# whose program outlives its own limit (2 s, above `ctest --timeout`) is ended by the script's
# limit, a failure, not by CTest's time-out.
#
# Usage: loopback-lock-wait-check.sh CMAKE CTEST
set -euo pipefail

cmake=$1
ctest=$2
here=$(cd "$(dirname "$0")" && pwd)
ctest_timeout=1

scratch=$(mktemp -d)
holder=
cleanup() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "loopback-lock-wait-check: $1" >&2
  [ -f "$scratch/ctest.log" ] && cat "$scratch/ctest.log" >&2
  exit 1
}

mkdir "$scratch/bin" "$scratch/project"
printf '#!/bin/sh\nexit 1\n' >"$scratch/bin/unshare"
chmod +x "$scratch/bin/unshare"
export PATH="$scratch/bin:$PATH"
lock=$scratch/ports.lock

cat >"$scratch/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(loopback_lock_wait NONE)
enable_testing()
include("$here/LoopbackPortTests.cmake")
add_test(NAME waits COMMAND "$here/with-own-loopback.sh" true)
add_test(NAME overruns COMMAND "$here/with-own-loopback.sh" sleep 60)
set_tests_properties(waits overruns PROPERTIES TIMEOUT 2)
corvane_loopback_port_tests("$lock" waits overruns)
EOF
"$cmake" -S "$scratch/project" -B "$scratch/build" >"$scratch/configure.log" 2>&1 || {
  cat "$scratch/configure.log" >&2
  fail "the scratch project did not configure"
}

# The holder takes the lock and keeps it until something is written to the FIFO.
mkfifo "$scratch/release"
: >"$lock"
flock "$lock" sh -c ': >"$1/held"; exec cat "$1/release" >/dev/null' holder "$scratch" &
holder=$!
until [ -e "$scratch/held" ]; do
  kill -0 "$holder" 2>/dev/null || fail "the lock holder ended early"
  sleep 0.05
done

"$ctest" --test-dir "$scratch/build" --timeout "$ctest_timeout" -V >"$scratch/ctest.log" 2>&1 &
runner=$!
until grep -q "waiting for $lock" "$scratch/ctest.log"; do
  kill -0 "$runner" 2>/dev/null || fail "the first entry did not wait for the lock"
  sleep 0.05
done
# The condition under test: the wait outlasts ctest's --timeout.
sleep $((ctest_timeout + 2))
echo >"$scratch/release"
wait "$holder" || true
holder=
status=0
wait "$runner" || status=$?

[ "$status" -ne 0 ] || fail "ctest passed although one entry outlives its limit"
grep -Eq 'Test +#1: waits [.]* +Passed' "$scratch/ctest.log" || fail "the waiting entry did not pass"
grep -Eq 'Test +#2: overruns [.]*\*\*\*Failed' "$scratch/ctest.log" ||
  fail "the overrunning entry was not ended by its own limit"
echo "loopback-lock-wait-check: the entry waited past ctest --timeout and passed; the overrun was ended by its own limit"
