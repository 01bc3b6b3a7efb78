#!/usr/bin/env bash
# Builds the fuzzers of the shell's readers of outside input (libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time from its checked-in seeds:
#   line_reader  the agents server's output, in arbitrary pieces, against a line-by-line reading
#   notice       the Notice encoder, read back by the loading page's own rules
#   state_file   the window-state file reader, and what it writes back
#   frames       the single-instance frame decoder, in arbitrary pieces
#
#   scripts/fuzz.sh [OUTPUT_DIR] [TARGET...]
#
# OUTPUT_DIR receives the fuzzer binaries and any crash input (a temporary folder if not
# given). FUZZ_SECONDS sets each target's running time (default 30). Seeds are read from
# fuzz/corpus/<target>/ and never written to. Exits non-zero when a fuzzer finds a problem.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-30}
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")}
shift || true
mkdir -p "$out"
out=$(cd "$out" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(line_reader notice state_file frames)

# The portable sources of a concept, whatever OS files sit beside them.
portable() { ls "$@" | grep -v -e '_win32\.cpp$' -e '_posix\.cpp$' || true; }
posix() { ls "$@" | grep -v -e '_win32\.cpp$' || true; }

text=$(portable "$root"/src/text/*.cpp)
url=$(portable "$root"/src/url/*.cpp)

sources_of() {
  case "$1" in
    # The pipe reads are the fuzzer's own: no process layer.
    line_reader) echo "$root/src/supervision/output_watching.cpp $(posix "$root"/src/supervision/server_log*.cpp) $root/src/os/app_folders_posix.cpp $root/src/os/private_folder_posix.cpp $root/src/os/unique_fd_posix.cpp $url $text" ;;
    notice) echo "$root/src/notices/notice.cpp $url $text" ;;
    state_file) echo "$(posix "$root"/src/window_state/state_file*.cpp) $root/src/os/app_folders_posix.cpp $root/src/os/private_folder_posix.cpp $root/src/os/unique_fd_posix.cpp $root/src/window_state/window_record.cpp $root/src/toolkit/zoom.cpp $text" ;;
    frames) echo "$(portable "$root"/src/single_instance/frames*.cpp) $text" ;;
    *) echo "fuzz.sh: no target $1" >&2; exit 2 ;;
  esac
}
max_len_of() {
  case "$1" in
    line_reader) echo 70000 ;;  # lines past the 64 KiB bound
    *) echo 8192 ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  echo "building $out/${target}_fuzz"
  # shellcheck disable=SC2046
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root/src" "$root/fuzz/${target}_fuzz.cpp" $(sources_of "$target") $(pkg-config --libs icu-uc) \
    -o "$out/${target}_fuzz"
  work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$target.XXXXXX")
  echo "fuzzing $target for ${seconds}s"
  if "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -max_len="$(max_len_of "$target")" \
       -print_final_stats=1 -artifact_prefix="$out/$target-" "$work" "$root/fuzz/corpus/$target" \
       2>"$out/$target.log"; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$out/$target.log" | sed "s/^/$target: /"
  else
    status=$?
    tail -40 "$out/$target.log" >&2
    echo "the $target fuzzer found a problem (exit $status); the input is in $out/" >&2
  fi
  rm -rf "$work"
done
exit "$status"
