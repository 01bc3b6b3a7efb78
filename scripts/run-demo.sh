#!/usr/bin/env bash
# Sets up, builds and starts the shell with the demo agents server beside it: the loading
# window, then the demo server's page in the main window once it has announced its address.
# Closing the window stops the server.
#
# To see the error card, set QV_DEMO_FAIL (read by the demo server):
#   QV_DEMO_FAIL=start  bash scripts/run-demo.sh   # "Loomery could not start", with its log
#   QV_DEMO_FAIL=running bash scripts/run-demo.sh  # "Loomery is already running"
#   QV_DEMO_FAIL=5      bash scripts/run-demo.sh   # the page, then "Loomery stopped" after 5 s
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
cmake --build build -j2 --target quorvane-loomery
# The demo script is copied beside the program by the build, where the shell looks for it.
exec ./build/quorvane-loomery
