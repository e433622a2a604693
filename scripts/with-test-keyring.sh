#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (secrets only),
# in a throw-away HOME and XDG_RUNTIME_DIR, so nothing touches the user's own keyring.
#
# gnome-keyring creates the "login" collection (the default one) on first unlock, with the
# password it reads on standard input; the tests use the same throw-away password to unlock it
# again after locking it (CORVANE_TEST_KEYRING_PASSWORD).
set -euo pipefail

if [ "${CORVANE_IN_TEST_KEYRING:-0}" = "1" ]; then
  exec "$@"
fi

scratch=$(mktemp -d /tmp/corvane-keyring.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/home" "$scratch/runtime"

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export CORVANE_TEST_KEYRING_PASSWORD="corvane-test"
export CORVANE_IN_TEST_KEYRING=1
# No graphical session: nothing may try to show a prompt or autolaunch another bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The bus also listens on a socket file in the scratch folder, and clients are given that address
# first: the default abstract socket is seen only inside one network namespace, and the tests that
# bind the loopback ports of local model servers each run in a namespace of their own.
mkdir -m 700 "$scratch/bus"
cat >"$scratch/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <!-- Clients try the last address listed first. -->
  <listen>unix:dir=$scratch/bus</listen>
</busconfig>
EOF

# Not exec: the trap must run to remove the scratch folder.
dbus-run-session --config-file="$scratch/session.conf" -- bash -c '
  set -euo pipefail
  if ! command -v gnome-keyring-daemon >/dev/null; then
    echo "with-test-keyring: gnome-keyring-daemon is missing (scripts/setup-debian.sh installs it)" >&2
    exit 1
  fi
  eval "$(printf "%s" "$CORVANE_TEST_KEYRING_PASSWORD" |
          gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  # The default collection must exist and be unlocked before anything runs.
  locked=""
  for _ in $(seq 1 50); do
    locked=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
               /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
               string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null || true)
    case "$locked" in *false*) break ;; esac
    sleep 0.1
  done
  case "$locked" in
    *false*) ;;
    *) echo "with-test-keyring: the test keyring has no unlocked default collection" >&2; exit 1 ;;
  esac
  exec "$@"
' bash "$@"
