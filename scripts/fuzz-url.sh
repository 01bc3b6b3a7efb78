#!/usr/bin/env bash
# Builds the URL parser's fuzzer (libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs it for a bounded time, seeded with the inputs of the shared urltestdata.json and, as
# hosts, those of IdnaTestV2.json.
#
#   scripts/fuzz-url.sh [OUTPUT_DIR]
#
# OUTPUT_DIR receives the fuzzer binary and any crash input (a temporary folder if not given).
# FUZZ_SECONDS sets the running time (default 60). QV_SHARED_DIR points at the shared test data
# (default: ../shared beside the repository). Exits non-zero when the fuzzer finds a crash.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
shared=${QV_SHARED_DIR:-$root/../shared}
seconds=${FUZZ_SECONDS:-60}
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/url-fuzz.XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)

echo "building $out/url_fuzz"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I "$root/src" \
  "$root/fuzz/url_fuzz.cpp" $(ls "$root"/src/url/*.cpp | grep -v '_win32\.cpp$') \
  "$root"/src/text/*.cpp $(pkg-config --libs icu-uc) -o "$out/url_fuzz"

corpus=$(mktemp -d "${TMPDIR:-/tmp}/url-fuzz-corpus.XXXXXX")
trap 'rm -rf "$corpus"' EXIT
python3 - "$shared/testdata/url/wpt-2026-07/urltestdata.json" \
  "$shared/testdata/url/wpt-2026-07/IdnaTestV2.json" "$corpus" <<'PY'
import json, os, sys
urls, domains, corpus = sys.argv[1], sys.argv[2], sys.argv[3]
seeds = set()
for case in json.load(open(urls, encoding="utf-8")):
    if isinstance(case, dict):
        seeds.add(case["input"])
        if case.get("base"):
            seeds.add(case["base"])
for case in json.load(open(domains, encoding="utf-8")):
    if isinstance(case, dict):
        seeds.add("https://" + case["input"] + "/x")
for i, seed in enumerate(sorted(seeds)):
    with open(os.path.join(corpus, "seed%04d" % i), "wb") as f:
        f.write(seed.encode("utf-8", "surrogatepass"))
print("seeded with %d inputs" % len(seeds))
PY

echo "fuzzing for ${seconds}s"
if "$out/url_fuzz" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$out/" "$corpus"; then
  echo "no crash found"
else
  status=$?
  echo "the fuzzer found a problem (exit $status); the input is in $out/" >&2
  exit "$status"
fi
