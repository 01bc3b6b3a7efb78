#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build the shell, run it and run its tests.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # the tests check the pages' digests with a tool of its own
  openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  libbrotli-dev libicu-dev nlohmann-json3-dev
  # the pages' sandbox (WebKitGTK starts its web processes through these)
  bubblewrap xdg-dbus-proxy
  # the proxy resolvers the loopback resolver hands over to (libproxy's, GNOME's) and GNOME's
  # proxy settings, which the proxy tests name
  glib-networking gsettings-desktop-schemas
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # a login shell with switches of its own, asked for its environment by the tests
  fish
  clang libclang-rt-14-dev
  # end-to-end: a display, a window manager, a private session bus, the accessibility bus
  xvfb openbox dbus dbus-x11 at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0
  x11-utils xdotool wmctrl
  # keyboard layouts of the test display (setxkbmap)
  x11-xkb-utils
  fonts-dejavu-core
  # the Wayland run: a headless compositor
  weston
  # packaging: the Debian package, its checks, and starting the installed program from its entry
  dpkg-dev file lintian appstream desktop-file-utils libglib2.0-bin
  # the README's screenshots (scripts/screenshots.sh): GDK for Python reads the window
  gir1.2-gtk-3.0
  # the Windows build: the mingw-w64 cross compiler (POSIX threads) and Wine to run its tests
  g++-mingw-w64-x86-64-posix wine wine64
  # the Windows installer (makensis) and the Windows tests' scripts
  nsis python3
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js runs the demo agents server and the fake ones in the tests. The machine image
# brings a recent one; fall back to Debian's when there is none.
if ! command -v node >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends nodejs
fi
