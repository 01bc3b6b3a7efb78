#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, the loading page in WebKitGTK, the
# end-to-end run of the real program under Xvfb and under a headless Wayland compositor, the
# installed program (and, as root, the Debian package), bounded fuzzing runs of the URL parser
# and of the readers of outside input (scripts/fuzz.sh), and the Windows build's tests under
# Wine.
# Then builds the program and its tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them all there, the end-to-end run included; and the
# threaded test programs with ThreadSanitizer.
#   BUILD_DIR (default build-test), ASAN_BUILD_DIR (default build-asan),
#   TSAN_BUILD_DIR (default build-tsan)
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
# UBSan's vptr check is off: WebKitGTK's libraries are built without RTTI, and their shared_ptr
# releases may run through the copy of libstdc++'s template that a sanitized test program
# exports for them, where the check finds no type to read and reports a fault that is not one.
# The bus daemons and Xvfb of the WebKit tests are not instrumented; only our binaries are.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
asan=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer"
cmake --build "$asan" -j2
# Everything again, the end-to-end run of the sanitized program included. Not here: the
# fuzzing runs (sanitized builds of their own, run above) and the harness checks (they run a
# shell-script stand-in, none of our code).
ctest --test-dir "$asan" --output-on-failure -j2 -E '^(url_fuzz|parser_fuzz|display_harnesses)$'

# ThreadSanitizer, on the test programs that run our threads: the task queue, the supervisor
# with its readers and its stop, the process layer, the single-instance guard, the window-state
# store. Only those are built; each runs whole, in one process.
tsan=${TSAN_BUILD_DIR:-build-tsan}
threaded=(toolkit_tests supervision_tests process_tests single_instance_tests window_state_tests)
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread"
cmake --build "$tsan" -j2 --target "${threaded[@]}" single_instance_probe
for program in "${threaded[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$(find "$tsan/tests" -type f -name "$program" -perm -u+x | head -1)"
done
