#!/usr/bin/env bash
# Benchmark of the whole two-up job; not a test, and `make test` does not run it. It builds
# nothing of the program: it times build/bifolix as it is (run `make build` first; BIFOLIX=path
# picks another binary). Only bench/floor.c is compiled, with cc -O2, into the scratch folder.
#
#   bench/run.sh [--big] [--runs N]
#
# (a) the job in stream mode, printing off (count, every sheet shown, output to /dev/null)
#     against pr -2 -t -l 80 -w 160 on the same 1,000,000-line file;
# (b) the same job printing into /dev/null against floor.c, the same printer bytes one write(2)
#     per byte;
# (c) peak memory of the job for a 1 MB file and, with --big, a 1 GB one (17,000,000 lines).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIFOLIX:-$root/build/bifolix}
big=0
runs=3
while [ $# -gt 0 ]; do
    case $1 in
        --big) big=1 ;;
        --runs) runs=$2; shift ;;  # runs of each command in (a)
        *) echo "usage: bench/run.sh [--big] [--runs N]" >&2; exit 2 ;;
    esac
    shift
done
if [ ! -x "$bin" ]; then
    echo "bench: $bin is missing; run 'make build' first" >&2
    exit 1
fi

work=$(mktemp -d /tmp/bifolix-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Real text lines of 8 to 120 bytes, about one character in twenty a TAB, CR LF line ends;
# the same file every time (fixed seed).
awk 'BEGIN {
    srand(1)
    chars = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ.,;0123456789"
    for (i = 1; i <= 1000000; i++) {
        n = 8 + int(rand() * 113)
        s = sprintf("%07d ", i)
        while (length(s) < n) s = s (rand() < 0.05 ? "\t" : substr(chars, 1 + int(rand() * 50), 1))
        printf "%s\r\n", s
    }
}' > lines.txt
cc -O2 -o floor "$root/bench/floor.c"

# The keys of one job: [6 = printer on,] Return, the name, Return after every sheet but the
# last, then 0 at the menu.
make_keys() {  # FILE LINES OUT [6]
    local sheets=$(( ($2 + 159) / 160 ))
    { if [ -n "${4:-}" ]; then printf '6\n'; fi
      printf '\n%s\n' "$1"
      if [ "$sheets" -gt 1 ]; then yes '' | head -n $((sheets - 1)) || true; fi
      printf '0\n'; } > "$3"
}
make_keys lines.txt 1000000 off.keys
make_keys lines.txt 1000000 on.keys 6

# Seconds of one command line (run by sh) over N runs: hyperfine's mean when it is installed,
# else the best of the runs timed with date.
if command -v hyperfine > /dev/null; then timer="hyperfine, mean"; else timer="date, best"; fi
seconds() {  # N COMMAND
    local runs=$1
    shift
    if command -v hyperfine > /dev/null; then
        hyperfine --runs "$runs" --style none --export-json t.json "$1" > /dev/null
        sed -n 's/.*"mean": *\([0-9.eE+-]*\).*/\1/p' t.json | head -n 1
        return
    fi
    local best="" start end
    for _ in $(seq "$runs"); do
        start=$(date +%s.%N)
        sh -c "$1"
        end=$(date +%s.%N)
        best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "bifolix: $bin"
echo "file: 1000000 lines, $(stat -c %s lines.txt) bytes, 6250 sheets; timer: $timer of $runs runs for (a), 1 run for (b)"

off=$(seconds "$runs" "BIFOLIX_PRINTER=/nonexistent '$bin' < off.keys > /dev/null")
pr=$(seconds "$runs" "pr -2 -t -l 80 -w 160 lines.txt > /dev/null")
printf '(a) printing off:  bifolix %.3f s   pr -2 -t -l 80 -w 160 %.3f s   ratio %s (goal <= 0.5)\n' \
    "$off" "$pr" "$(ratio "$off" "$pr")"

# About a minute each on a machine whose write(2) costs half a microsecond: one run.
on=$(seconds 1 "BIFOLIX_PRINTER=/dev/null '$bin' < on.keys > /dev/null")
floor=$(seconds 1 "./floor lines.txt /dev/null")
printf '(b) printing on:   bifolix %.3f s   floor, one write per byte %.3f s   ratio %s (goal <= 1.2)\n' \
    "$on" "$floor" "$(ratio "$on" "$floor")"

# Peak resident memory in kB of the job on FILE, printing off; the output's tail must show the
# end of the file.
if /usr/bin/time --version 2>&1 | grep -q GNU; then memory_tool="GNU time %M"; else memory_tool="VmHWM"; fi
peak_kb() {  # FILE LINES
    make_keys "$1" "$2" "$1.keys"
    rm -f out.fifo
    mkfifo out.fifo
    tail -c 2000 < out.fifo > last.txt &
    local tail_pid=$!
    if [ "$memory_tool" = "VmHWM" ]; then
        BIFOLIX_PRINTER=/nonexistent "$bin" < "$1.keys" > out.fifo &
        local pid=$! kb=0 now
        while now=$(sed -n 's/^VmHWM: *\([0-9]*\).*/\1/p' "/proc/$pid/status" 2> /dev/null) && [ -n "$now" ]; do
            kb=$now
            sleep 0.05
        done
        wait "$pid"
        echo "$kb" > peak.txt
    else
        BIFOLIX_PRINTER=/nonexistent /usr/bin/time -f %M -o peak.txt "$bin" < "$1.keys" > out.fifo
    fi
    wait "$tail_pid"
    if ! grep -q "Fine del file  *$1" last.txt; then
        echo "bench: the job on $1 did not reach the end of the file" >&2
        exit 1
    fi
    cat peak.txt
}

lines_1mb=$(head -c 1000000 lines.txt | tr -cd '\n' | wc -c)  # the whole lines of the first 1 MB
head -n "$lines_1mb" lines.txt > 1mb.txt
echo "(c) peak memory ($memory_tool):"
kb=$(peak_kb 1mb.txt "$lines_1mb")
printf '    %s bytes, %s lines: %s kB\n' "$(stat -c %s 1mb.txt)" "$lines_1mb" "$kb"
if [ "$big" = 1 ]; then
    for _ in $(seq 17); do cat lines.txt; done > 1gb.txt  # past 16,777,216 lines
    kb=$(peak_kb 1gb.txt 17000000)
    printf '    %s bytes, 17000000 lines: %s kB\n' "$(stat -c %s 1gb.txt)" "$kb"
    rm -f 1gb.txt
else
    echo "    1 GB file: run with --big"
fi
