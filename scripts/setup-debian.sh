#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing.
# Safe to run again; calls apt-get only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config mold
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-websockets-dev qcoro-qt6-dev
  nlohmann-json3-dev libsodium-dev libsqlite3-dev libsecret-1-dev libicu-dev libpcre2-dev
  gnome-keyring dbus libsecret-tools
  nodejs locales unicode-data
  openssl
  qt6-declarative-dev libqt6svg6
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qml6-module-qttest qml6-module-qtquick-shapes xdg-utils desktop-file-utils
  fonts-jetbrains-mono fonts-material-design-icons-iconfont
  fonts-noto-color-emoji
  gh
  xvfb xauth
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# npm comes with some Node builds; Debian ships it as its own package.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Number formatting tests also run under a German locale (comma as the decimal separator).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating the de_DE.UTF-8 locale"
  if [ -f /etc/locale.gen ]; then
    "${sudo_cmd[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# The interop tests run the official MCP SDK under Node, pinned by tests/interop/package-lock.json.
interop="$(cd "$(dirname "$0")/.." && pwd)/tests/interop"
if [ ! -f "$interop/node_modules/.package-lock.json" ] || [ "$interop/package-lock.json" -nt "$interop/node_modules/.package-lock.json" ]; then
  echo "Installing the interop test packages (npm ci)"
  (cd "$interop" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
fi

# The sans family's font files, compiled into the application: a pinned npm package.
fonts_dir="$(cd "$(dirname "$0")/.." && pwd)/CorvaneMac/Corvane/Design/fonts"
if [ ! -f "$fonts_dir/node_modules/.package-lock.json" ] || [ "$fonts_dir/package-lock.json" -nt "$fonts_dir/node_modules/.package-lock.json" ]; then
  echo "Installing the bundled font package (npm ci)"
  (cd "$fonts_dir" && npm ci --ignore-scripts --no-audit --no-fund)
fi
