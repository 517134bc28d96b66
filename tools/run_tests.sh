#!/usr/bin/env bash
# Everything `make test` runs, in order, each stage's output as it comes: the build and every
# test (unit and end-to-end), the same under AddressSanitizer and UBSan, and a short run of
# every fuzz target, and the Release build (as packagers build it: -O3, warnings still errors).
# Its last line says what ran and what failed; the status is 1 if anything did.
#
#   tools/run_tests.sh BUILD_DIR ASAN_BUILD_DIR FUZZ_SECONDS JOBS
set -uo pipefail

build=${1:-build}
asan=${2:-build-asan}
fuzz_seconds=${3:-20}
jobs=${4:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

parts=()
failed=()

# ctest's verdict of one build: "N tests" and the names of the failed ones.
run_ctest() {  # DIR LABEL WHAT
    local log=$logs/$2.log
    (cd "$1" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log"
    local total skipped names
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
    skipped=$(grep -c '(Skipped)' "$log" || true)
    names=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\)).*/\1/p' "$log" | paste -sd, -)
    if [ -z "$total" ]; then
        failed+=("$2: ctest did not finish")
        return
    fi
    if [ "$skipped" = 0 ]; then skipped=""; fi
    parts+=("$total tests${3:+ $3}${skipped:+ ($skipped skipped)}")
    if [ -n "$names" ]; then failed+=("$2: $names"); fi
}

build_tree() {  # DIR LABEL CMAKE_ARGS...
    local dir=$1 label=$2
    shift 2
    if cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; then
        return 0
    fi
    failed+=("$label: the build")
    return 1
}

if build_tree "$build" build -DBIFOLIX_TESTS=ON; then
    run_ctest "$build" tests ""
fi
if build_tree "$asan" asan -DBIFOLIX_SANITIZE=ON -DBIFOLIX_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
    run_ctest "$asan" asan "under ASan"
fi
if build_tree build-release release -DCMAKE_BUILD_TYPE=Release -DBIFOLIX_TESTS=ON; then
    parts+=("the Release build")
fi
if bash fuzz/run.sh "$fuzz_seconds" 2>&1 | tee "$logs/fuzz.log"; then
    parts+=("$(grep -c ' ok$' "$logs/fuzz.log") fuzz targets")
else
    parts+=("fuzz targets")
    failed+=("fuzz: $(grep -E 'FINDING|finding:' "$logs/fuzz.log" | awk '{print $1}' | paste -sd, -)")
fi

summary=$(IFS=';'; echo "${parts[*]}" | sed 's/;/; /g')
if [ ${#failed[@]} -eq 0 ]; then
    echo "make test: all passed: $summary"
    exit 0
fi
echo "make test: FAILED: $(IFS=';'; echo "${failed[*]}" | sed 's/;/; /g') (ran: $summary)"
exit 1
