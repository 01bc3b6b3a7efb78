#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the loading page in WebKitGTK, the
# end-to-end run of the real program under Xvfb and under a headless Wayland compositor, the
# installed program (and, as root, the Debian package), a bounded fuzzing run of the URL
# parser, and the Windows build's tests under Wine.
# Then builds the program and its tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the unit tests and the WebKit tests there.
#   BUILD_DIR (default build-test), ASAN_BUILD_DIR (default build-asan), FUZZ_SECONDS (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
else
  echo "test.sh: not root, skipping the package installation" >&2
fi

build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON
cmake --build "$build" -j2
ctest --test-dir "$build" --output-on-failure -j2

# The Debian package: built by CPack, checked by lintian, installed with apt, started from its
# desktop entry, removed again. Only as root, since it installs into the system.
if [ "$(id -u)" -eq 0 ]; then
  tests/with-xvfb.sh /usr/bin/python3 tests/package/check_installed.py --deb "$build"
fi

# The Windows build, cross-compiled, and its tests under Wine.
bash scripts/test-windows.sh

# Leak reports are off: GTK and WebKit keep process-lifetime allocations that are not ours.
# The bus daemons and Xvfb of the WebKit tests are not instrumented; only our binaries are.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
asan=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake --build "$asan" -j2
# The end-to-end run, the fuzzing run (a sanitized build of its own) and the harness checks
# run above; here only what runs our code in-process.
ctest --test-dir "$asan" --output-on-failure -j2 -E '^(end_to_end|end_to_end_wayland|installed_layout|screenshots|url_fuzz|display_harnesses)$'
