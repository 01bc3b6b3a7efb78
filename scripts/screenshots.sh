#!/usr/bin/env bash
# Takes (and re-takes) the README's screenshots in docs/screenshots/ from the real program, on
# a private X server: the loading page and an error card, light and dark.
#   bash scripts/screenshots.sh [BINARY]    (default: build/quorvane-loomery, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/quorvane-loomery}
if [ ! -x "$binary" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
  cmake --build build -j2 --target quorvane-loomery
  binary=build/quorvane-loomery
fi
exec tests/with-xvfb.sh /usr/bin/python3 scripts/screenshots.py --binary "$binary" --out docs/screenshots
