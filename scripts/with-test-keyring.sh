#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (secrets only),
# in a throw-away HOME and XDG_RUNTIME_DIR.
set -euo pipefail

if [ "${CORVANE_IN_TEST_KEYRING:-0}" = "1" ]; then
  exec "$@"
fi

scratch=$(mktemp -d /tmp/corvane-keyring.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share"
export CORVANE_IN_TEST_KEYRING=1

exec dbus-run-session -- bash -c '
  if command -v gnome-keyring-daemon >/dev/null; then
    eval "$(printf "corvane-test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
    export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  fi
  exec "$@"
' bash "$@"
