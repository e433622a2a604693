#!/usr/bin/env bash
# Runs `corvane --smoke` as a user would on a machine without a display or session bus, with HOME
# and every XDG folder in an empty temporary folder, and checks the exit status, the one output
# line and that nothing was written.
set -u
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
output="$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  "$app" --smoke)"
status=$?
fail() { echo "FAIL: $1 (status $status, output: $output)"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status"
[ "$(printf '%s\n' "$output" | wc -l)" -eq 1 ] || fail "not exactly one line"
printf '%s\n' "$output" | grep -Eq '^SMOKE OK port=[1-9][0-9]* tools=([2-9]|[1-9][0-9]+)$' || fail "line"
[ -z "$(ls -A "$home")" ] || fail "files were written: $(ls -A "$home")"
echo "PASS: $output"
