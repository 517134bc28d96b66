#!/usr/bin/env bash
# The printer's speed and memory goals, measured; not a test, and `make test` does not run it.
#   - a USB printer at its own pace: one sheet (12,963 bytes) to a model of usblp
#     (tests/common/port_model.cpp, preloaded) whose transfers take 125 us, 250 us and 1 ms:
#     the time over the transfers' own time (goal: at most 2);
#   - a parallel printer, whose poll answers at once while it is busy: the CPU time over the
#     wall time while the program waits for it (goal: at most 0.05, no busy loop);
# Printing into a file and the peak memory of every kind of printer are goals.sh's.
# The whole script runs on one CPU (taskset; BENCH_CPU, default the last one). Each figure is the
# median of --pairs runs (default 9; for a ratio, pairs run back to back, alternating which goes
# first), printed with its spread (the least and the greatest).
#
#   bench/printer.sh [--pairs N]
#
# Exit status 0 whether the goals hold or not, 1 when something could not be measured.
set -euo pipefail
export LC_ALL=C

if [ -z "${BENCH_PINNED:-}" ]; then
    BENCH_PINNED=1 exec taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bin=${BIFOLIX:-$root/build/bifolix}
pairs=9
usage="usage: bench/printer.sh [--pairs N]"
while [ $# -gt 0 ]; do
    case $1 in
        --pairs)
            if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then echo "$usage" >&2; exit 2; fi
            pairs=$2
            shift ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
if [ ! -x "$bin" ]; then
    echo "printer: $bin is missing; run 'make build' first" >&2
    exit 1
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
for tool in c++ taskset /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "printer: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bifolix-printer-XXXXXX")
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"
began=$SECONDS

c++ -O2 -shared -fPIC -o port_model.so "$root/tests/common/port_model.cpp" -ldl

total=0
holding=0
failing=()
verdict() {  # NAME TEXT VALUE LIMIT: the goal holds when VALUE <= LIMIT
    total=$((total + 1))
    if awk -v v="$3" -v l="$4" 'BEGIN { exit !(v + 0 <= l + 0) }'; then
        holding=$((holding + 1))
        echo "$1: $2: holds"
    else
        failing+=("$1 ($3 > $4)")
        echo "$1: $2: FAILS"
    fi
}
unmeasured=0
not_measured() {  # NAME REASON
    total=$((total + 1))
    unmeasured=$((unmeasured + 1))
    failing+=("$1 (not measured)")
    echo "$1: not measured: $2"
}

seconds() {  # COMMAND...: its wall time in seconds
    local start=$EPOCHREALTIME
    "$@" || return 1
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
summary() {  # LABEL VALUES...: "LABEL median (spread)"
    local label=$1
    shift
    echo "$label $(printf '%s\n' "$@" | median) ($(printf '%s\n' "$@" | spread))"
}

# The machine's text, as goals.sh has it (bench/common.sh): its sheet needs 160 lines.
machine_text 2000 lf.txt

# ---- A printer port: USB and parallel, by the model of their drivers ----------------------

# One sheet of 160 lines of 80 columns: an empty line, 80 lines of two slots and 13 10, a form
# feed, 2 + 80 * 162 + 1 = 12,963 bytes.
awk 'length($0) > 0 { gsub(/\t/, " "); printf "%-80.80s\n", $0; if (++n == 160) exit }' lf.txt \
    > sheet.txt
head -n 3 sheet.txt > lines.txt
ln -s /dev/null lp0
on_port() {  # KIND TRANSFER_US FILE: the program prints FILE to the model
    rm -f capture.prn
    LD_PRELOAD=$work/port_model.so PORT_MODEL_PATH=$work/lp0 PORT_MODEL_KIND=$1 \
        PORT_MODEL_TRANSFER_US=$2 PORT_MODEL_CAPTURE=$work/capture.prn \
        PORT_MODEL_REPORT=$work/report.txt "$bin" --printer "$work/lp0" "$3" > /dev/null
}
sheet_bytes=12963
for us in 125 250 1000; do
    goal="one sheet to a USB printer, ${us} us a transfer"
    ratios=()
    times=()
    for ((p = 0; p < pairs; p++)); do
        if ! t=$(seconds on_port usb "$us" sheet.txt) ||
            [ "$(stat -c %s capture.prn)" != $sheet_bytes ]; then
            ratios=()
            break
        fi
        times+=("$t")
        ratios+=("$(awk -v t="$t" -v u="$us" -v b=$sheet_bytes 'BEGIN { printf "%.3f", t / (b * u * 1e-6) }')")
    done
    if [ ${#ratios[@]} = 0 ]; then
        not_measured "$goal" "the run failed or the printer did not get $sheet_bytes bytes"
        continue
    fi
    own=$(awk -v u="$us" -v b=$sheet_bytes 'BEGIN { printf "%.3f", b * u * 1e-6 }')
    ratio=$(printf '%s\n' "${ratios[@]}" | median)
    verdict "$goal" "$(summary "bifolix" "${times[@]}") s, the transfers $own s; ratio $ratio
        ($(printf '%s\n' "${ratios[@]}" | spread)) (goal <= 2)" "$ratio" 2
done

goal="CPU while a parallel printer is busy"
shares=()
for ((p = 0; p < pairs; p++)); do
    if ! LD_PRELOAD=$work/port_model.so PORT_MODEL_PATH=$work/lp0 PORT_MODEL_KIND=parallel \
        PORT_MODEL_TRANSFER_US=1000 PORT_MODEL_CAPTURE=/dev/null PORT_MODEL_REPORT='' \
        /usr/bin/time -o cpu.txt -f '%e %U %S' "$bin" --printer "$work/lp0" lines.txt; then
        shares=()
        break
    fi
    shares+=("$(awk '{ printf "%.4f", ($2 + $3) / $1 }' cpu.txt)")
done
if [ ${#shares[@]} = 0 ]; then
    not_measured "$goal" "the run failed"
else
    share=$(printf '%s\n' "${shares[@]}" | median)
    verdict "$goal" "1 ms a byte (the program pauses 5 ms when a quick 'writable' still refuses),
        user + system / wall $share ($(printf '%s\n' "${shares[@]}" | spread)) (goal <= 0.05)" \
        "$share" 0.05
fi

echo "run time: $((SECONDS - began)) s"
summary_line="printer: $holding of $total hold"
if [ ${#failing[@]} -gt 0 ]; then
    summary_line+="; failing: ${failing[0]}"
    for ((i = 1; i < ${#failing[@]}; i++)); do summary_line+=", ${failing[i]}"; done
fi
echo "$summary_line"
[ $unmeasured = 0 ]
