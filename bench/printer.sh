#!/usr/bin/env bash
# The printer's speed and memory goals, measured; not a test, and `make test` does not run it.
#   - a USB printer at its own pace: one sheet (12,963 bytes) to a model of usblp
#     (tests/common/port_model.cpp, preloaded) whose transfers take 125 us, 250 us and 1 ms:
#     the time over the transfers' own time (goal: at most 2);
#   - a parallel printer, whose poll answers at once while it is busy: the CPU time over the
#     wall time while the program waits for it (goal: at most 0.05, no busy loop);
#   - `bifolix --setup --printer out.prn FILE` of goals.sh's 1,000,000-line file, a fresh
#     out.prn each run, against `pr -2 -t -l 80 -w 160 FILE` (goal: at most 0.3);
#   - the peak memory (GNU time's %M) of the job with a device, a file, a FIFO and a network
#     printer, on a 1 MB and a 1 GB file, printing off and on (goal: each under 4 MiB, and each
#     kind's 1 GB peak within 256 KiB of its 1 MB one).
# The whole script runs on one CPU (taskset; BENCH_CPU, default the last one). Each figure is the
# median of --pairs runs (default 9; for a ratio, pairs run back to back, alternating which goes
# first), printed with its spread (the least and the greatest). --no-big skips the 1 GB files.
#
#   bench/printer.sh [--pairs N] [--no-big]
#
# Exit status 0 whether the goals hold or not, 1 when something could not be measured.
set -euo pipefail
export LC_ALL=C

if [ -z "${BENCH_PINNED:-}" ]; then
    BENCH_PINNED=1 exec taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIFOLIX:-$root/build/bifolix}
pairs=9
big=1
usage="usage: bench/printer.sh [--pairs N] [--no-big]"
while [ $# -gt 0 ]; do
    case $1 in
        --pairs)
            if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then echo "$usage" >&2; exit 2; fi
            pairs=$2
            shift ;;
        --no-big) big=0 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
if [ ! -x "$bin" ]; then
    echo "printer: $bin is missing; run 'make build' first" >&2
    exit 1
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
for tool in cc c++ pr taskset /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "printer: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bifolix-printer-XXXXXX")
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"
began=$SECONDS

c++ -O2 -shared -fPIC -o port_model.so "$root/tests/common/port_model.cpp" -ldl
cc -O2 -o sink "$root/bench/sink.c"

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

median() {
    sort -g | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() {  # the least and the greatest of the lines
    sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s to %s", lo, hi }'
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

# The same text as goals.sh: the licences, then the C headers, printable ASCII and TAB only.
{
    find /usr/share/common-licenses -type f -print0 | sort -z | xargs -0r cat
    find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0r cat
} | tr -cd '\11\12\40-\176' > all.txt
head -n 400000 all.txt > base.txt
rm all.txt
lines=1000000
awk -v n=$lines '{ a[NR] = $0 } END { for (i = 0; i < n; i++) print a[i % NR + 1] }' base.txt \
    > lf.txt
rm base.txt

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

# ---- Into a file, against pr ----------------------------------------------------------------

into_file() { rm -f out.prn; "$bin" --setup --printer out.prn lf.txt 2> /dev/null; }
two_up() { pr -2 -t -l 80 -w 160 lf.txt > /dev/null; }
goal="bifolix --setup --printer out.prn vs pr"
ratios=()
times_a=()
times_b=()
for ((p = 0; p < pairs; p++)); do
    if ((p % 2 == 0)); then
        a=$(seconds into_file) && b=$(seconds two_up) || break
    else
        b=$(seconds two_up) && a=$(seconds into_file) || break
    fi
    times_a+=("$a")
    times_b+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
done
if [ ${#ratios[@]} != "$pairs" ] || [ ! -s out.prn ]; then
    not_measured "$goal" "a run failed"
else
    ratio=$(printf '%s\n' "${ratios[@]}" | median)
    verdict "$goal" "$lines lines, $(stat -c %s out.prn) printer bytes: $(summary bifolix \
        "${times_a[@]}") s, $(summary "pr -2 -t -l 80 -w 160" "${times_b[@]}") s; ratio $ratio
        ($(printf '%s\n' "${ratios[@]}" | spread)) (goal <= 0.3)" "$ratio" 0.3
fi
rm -f out.prn

# ---- Peak memory, each kind of printer ------------------------------------------------------

# The job in stream mode: FILE, Return at every sheet, 0; printing on first with `on`.
keys_for() {  # FILE on|off
    local sheets=$((($(wc -l < "$1") + 159) / 160))
    { [ "$2" = off ] || printf '6\n'
      printf '\n%s\n' "$1"
      awk -v n="$((sheets - 1))" 'BEGIN { while (n-- > 0) print "" }'
      printf '0\n'; } > "$1.$2.keys"
}
./sink > sink.port &
sink_pid=$!
for ((i = 0; i < 50; i++)); do
    [ -s sink.port ] && break
    sleep 0.1
done
port=$(cat sink.port)
mkfifo printer.fifo
# peak KIND FILE on|off: sets peak_kb, or returns 1 when the job did not reach its end cleanly.
peak() {
    local printer reader=""
    case $1 in
        device) printer=/dev/null ;;
        file) rm -f out.prn; printer=$work/out.prn ;;
        pipe) cat printer.fifo > /dev/null & reader=$!; printer=$work/printer.fifo ;;
        socket) printer=socket://127.0.0.1:$port ;;
    esac
    local ends
    ends=$(BIFOLIX_PRINTER=$printer /usr/bin/time -o peak.txt -f %M "$bin" --keys \
        < "$2.$3.keys" 2> /dev/null | grep -a -o -e ' Fine del file ' -e ' Errore n\.' |
        tr '\n' '|' || true)
    if [ -n "$reader" ]; then
        kill "$reader" 2> /dev/null || true
        wait "$reader" 2> /dev/null || true
    fi
    peak_kb=$(tail -n 1 peak.txt)
    [ "$ends" = " Fine del file |" ]
}
mb_cut() {  # FROM TO: the whole lines of the first 1,000,000 bytes of FROM
    head -n "$(head -c 1000000 "$1" | tr -cd '\n' | wc -c)" "$1" > "$2"
}
gb_copies() {  # FROM TO: FROM repeated up to 1,000,000,000 bytes or just past
    local size copies i
    size=$(stat -c %s "$1")
    copies=$(((1000000000 + size - 1) / size))
    for ((i = 0; i < copies; i++)); do cat "$1"; done > "$2"
}
# Printing one write a byte to the device, a 1 GB file of short lines would take long: printing
# on uses lines of 64 of lf.txt's joined, each cut at 80 columns, every sheet printed.
dashes=()
for ((i = 0; i < 64; i++)); do dashes+=(-); done
paste -d ' ' "${dashes[@]}" < lf.txt > long.txt
mb_cut lf.txt off_small.txt
mb_cut long.txt on_small.txt
if [ $big = 1 ]; then
    gb_copies lf.txt off_big.txt
    gb_copies long.txt on_big.txt
fi
rm -f long.txt
for f in off_small off_big on_small on_big; do
    [ -e $f.txt ] && keys_for $f.txt "${f%%_*}"
done
for kind in device file pipe socket; do
    for state in off on; do
        goal="peak memory, $kind printer, printing $state"
        if ! peak $kind ${state}_small.txt $state; then
            not_measured "$goal" "the job on the 1 MB file did not end cleanly"
            continue
        fi
        small_kb=$peak_kb
        if [ $big = 0 ]; then
            verdict "$goal" "1 MB $small_kb KiB (goal < 4096 KiB; 1 GB skipped)" "$small_kb" 4095
            continue
        fi
        if ! peak $kind ${state}_big.txt $state; then
            not_measured "$goal" "the job on the 1 GB file did not end cleanly"
            continue
        fi
        big_kb=$peak_kb
        text="1 MB $small_kb KiB, 1 GB $big_kb KiB, growth $((big_kb - small_kb)) KiB (goal: each
            < 4096 KiB, growth <= 256 KiB)"
        if [ "$small_kb" -ge 4096 ] || [ "$big_kb" -ge 4096 ]; then
            verdict "$goal" "$text" "$((small_kb > big_kb ? small_kb : big_kb))" 4095
        else
            verdict "$goal" "$text" "$((big_kb - small_kb))" 256
        fi
    done
done
kill $sink_pid 2> /dev/null || true

echo "run time: $((SECONDS - began)) s"
summary_line="printer: $holding of $total hold"
if [ ${#failing[@]} -gt 0 ]; then
    summary_line+="; failing: ${failing[0]}"
    for ((i = 1; i < ${#failing[@]}; i++)); do summary_line+=", ${failing[i]}"; done
fi
echo "$summary_line"
[ $unmeasured = 0 ]
