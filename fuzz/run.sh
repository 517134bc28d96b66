#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) into
# $BUILD_DIR (default build-fuzz) and runs each for SECONDS (default 60), a
# few at once. Any finding fails the run; its input is kept, with a minimized
# copy, in fuzz/crashes/<target>/, where the unit tests replay it.
#
#   bash fuzz/run.sh [SECONDS]
#   FUZZ_JOBS=N        targets run at once (default 5)
#   FUZZ_TARGETS="a b" only these targets
#   CXX=clang++-14     the compiler (default clang++, else clang++-14)
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-5}
targets=(${FUZZ_TARGETS:-entry file_reader key_decoder screen shaped_read program})
cxx=${CXX:-}
if [ -z "$cxx" ] || ! "$cxx" --version 2>/dev/null | grep -q clang; then
    cxx=$(command -v clang++ || command -v clang++-14 || true)
fi
if [ -z "$cxx" ]; then
    echo "fuzz: clang++ not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Each target's own settings: the largest input and a dictionary.
options_of() {
    case $1 in
        entry) echo "-max_len=600" ;;
        file_reader) echo "-max_len=4096" ;;
        shaped_read) echo "-max_len=4096" ;;
        key_decoder) echo "-max_len=1024 -dict=$root/fuzz/key_decoder.dict" ;;
        screen) echo "-max_len=4096" ;;
        # Whole sessions need more than a few keys: no slow growth of the length.
        program) echo "-max_len=256 -len_control=0 -dict=$root/fuzz/program.dict -timeout=30" ;;
    esac
}

# One target: a working corpus in the build folder grown from the seeds,
# findings straight into fuzz/crashes/<target>/.
run_target() {
    local target=$1 corpus=$build/corpus/$1 crashes=$root/fuzz/crashes/$1
    local log=$build/logs/$1.log
    mkdir -p "$corpus" "$crashes" "$build/logs"
    cp -n "$root/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
    local status=0
    # shellcheck disable=SC2046
    (cd "$build" && "./${target}_fuzzer" "$corpus" -max_total_time="$seconds" \
        -artifact_prefix="$crashes/" -print_final_stats=1 -report_slow_units=100000 \
        -timeout=10 $(options_of "$target")) >"$log" 2>&1 || status=$?
    echo "$status" >"$build/logs/$target.status"
}

rm -f "$build"/logs/*.status
marker=$(mktemp)
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait

failed=0
printf '%-12s %10s %8s %8s %8s  %s\n' target runs exec/s cov ft result
for target in "${targets[@]}"; do
    log=$build/logs/$target.log
    status=$(cat "$build/logs/$target.status" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    # The program target's coverage is the program's own counters.
    cov=$( (grep -o 'cov: [0-9]*' "$log" || sed -n 's/^program coverage: \([0-9]*\).*/x \1/p' "$log") |
        tail -1 | cut -d' ' -f2)
    ft=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
    result=ok
    if [ "$status" != 0 ]; then
        result="FINDING (status $status, log $log)"
        failed=1
    fi
    printf '%-12s %10s %8s %8s %8s  %s\n' "$target" "${runs:--}" "${speed:--}" "${cov:--}" \
        "${ft:--}" "$result"
done

# Every new finding gets a minimized copy beside it.
for target in "${targets[@]}"; do
    for found in $(find "$root/fuzz/crashes/$target" -type f -newer "$marker" ! -name '*.min' 2>/dev/null); do
        "$build/${target}_fuzzer" -minimize_crash=1 -max_total_time=60 $(options_of "$target") \
            -exact_artifact_path="$found.min" "$found" >"$build/logs/$target.minimize.log" 2>&1 || true
        echo "finding: $found (minimized: $found.min)"
    done
done
rm -f "$marker"
exit "$failed"
