#!/usr/bin/env bash
# The rendered printers' figures, measured; not a test, and `make test` does not run it. For the
# 1,000,000-line file of goals.sh (6,250 sheets) and its first 1,600 lines (10 sheets):
#   - the program: `bifolix --setup --printer out.pdf FILE` in paired, interleaved runs against
#     `enscript -2r -o out.ps FILE` (goal: at most 5 times its time) and against
#     `paps --paper a4 --landscape --columns 2 --font "Monospace 6" FILE > out.ps` (goal: at
#     most half its time); its peak memory at 10 and at 6,250 sheets (goal: within 1 MiB); the
#     PDF bytes a sheet, (size at 6,250 - size at 10) / 6,240 (goal: at most 8 KB);
#   - the renderer alone: build/pdf_render (the page model and the PDF renderer) on the
#     program's printer bytes of the same files, with its own size, memory and time.
# Every run is pinned to one CPU (taskset; BENCH_CPU, default the last one); each time ratio is
# the median of the pairs, printed with its spread (the least and the greatest).
#
#   bench/pdf.sh [--pairs N]
#
# Exit status 0 whether the goals hold or not, 1 when something could not be measured.
set -euo pipefail
export LC_ALL=C

# The whole script on one CPU: every run it makes is pinned there.
if [ -z "${BENCH_PINNED:-}" ]; then
    BENCH_PINNED=1 exec taskset -c "${BENCH_CPU:-$(($(nproc) - 1))}" "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bin=${BIFOLIX:-$root/build/bifolix}
render=${PDF_RENDER:-$root/build/pdf_render}
pairs=3
if [ "${1:-}" = --pairs ] && [[ ${2:-} =~ ^[1-9][0-9]*$ ]]; then
    pairs=$2
elif [ $# -gt 0 ]; then
    echo "usage: bench/pdf.sh [--pairs N]" >&2
    exit 2
fi
for program in "$bin" "$render"; do
    if [ ! -x "$program" ]; then
        echo "pdf: $program is missing; build first (cmake --build build)" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bifolix-pdf-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"

# The same text as goals.sh (bench/common.sh).
machine_text 1000000 big.txt
head -n 1600 big.txt > small.txt

field() {  # NAME LINE: the value after NAME in pdf_render's line
    awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$2"
}
seconds() {  # COMMAND...: its wall time, its standard output dropped
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
peak_kib() {  # COMMAND...: the peak resident memory, GNU time's %M
    /usr/bin/time -o peak.txt -f %M "$@" > /dev/null
    cat peak.txt
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# ---- The program ---------------------------------------------------------------------------

program() { "$bin" --setup --printer "$1" "$2"; }
enscript_ps() { enscript -q -2r -o out.ps "$1"; }
paps_ps() { paps --paper a4 --landscape --columns 2 --font "Monospace 6" "$1" > out.ps; }

peak_small=$(peak_kib "$bin" --setup --printer small.pdf small.txt)
peak_big=$(peak_kib "$bin" --setup --printer big.pdf big.txt)
pages_small=$(pdfinfo small.pdf | awk '/^Pages:/ { print $2 }')
pages_big=$(pdfinfo big.pdf | awk '/^Pages:/ { print $2 }')
if [ "$pages_small" != 10 ] || [ "$pages_big" != 6250 ]; then
    echo "pdf: not measured: the program's page counts are $pages_small and $pages_big" >&2
    exit 1
fi
size_small=$(stat -c %s small.pdf)
size_big=$(stat -c %s big.pdf)
echo "program, PDF bytes a sheet: ($size_big - $size_small) / 6240 =" \
    "$(((size_big - size_small) / 6240)) (goal: at most 8192)"
echo "program, peak memory: $peak_small KiB at 10 sheets, $peak_big KiB at 6250," \
    "growth $((peak_big - peak_small)) KiB (goal: at most 1024)"

# Paired runs on big.txt, alternating which goes first; out.pdf is made afresh each time.
pairs_against() {  # SUMMARY LABEL FUNCTION NAME REFERENCE: the pairs' ratios, FUNCTION / REFERENCE
    local summary=$1 label=$2 ours=$3 name=$4 reference=$5 p a b times=() ratios=()
    for ((p = 0; p < pairs; p++)); do
        rm -f out.pdf
        if ((p % 2 == 0)); then
            a=$(seconds "$ours")
            b=$(seconds "$reference" big.txt)
        else
            b=$(seconds "$reference" big.txt)
            a=$(seconds "$ours")
        fi
        times+=("$a")
        ratios+=("$(ratio "$a" "$b")")
        echo "  pair $((p + 1)): $label $a s, $name $b s"
    done
    echo "$summary $(printf '%s\n' "${times[@]}" | median) s" \
        "(median); ratio $(printf '%s\n' "${ratios[@]}" | median) (median)," \
        "$(printf '%s\n' "${ratios[@]}" | spread) (spread)"
}
program_big() { program out.pdf big.txt; }
echo "bifolix --setup --printer out.pdf FILE against enscript -2r -o out.ps FILE (goal: at most 5):"
pairs_against "program against enscript -2r, 6250 sheets: bifolix" bifolix program_big \
    "enscript -2r" enscript_ps
if command -v paps > /dev/null; then
    echo "against paps --paper a4 --landscape --columns 2 --font 'Monospace 6' FILE > out.ps" \
        "(goal: at most 0.5):"
    pairs_against "program against paps, 6250 sheets: bifolix" bifolix program_big paps paps_ps
fi

# ---- The renderer alone --------------------------------------------------------------------

# The printer bytes as the program sends them (one write a byte: this takes a minute).
for f in small big; do
    "$bin" --setup --printer "$f.prn" "$f.txt"
done
small=$("$render" small.prn small.pdf)
big=$("$render" big.prn big.pdf)
if [ "$(field pages "$small")" != 10 ] || [ "$(field pages "$big")" != 6250 ]; then
    echo "pdf: not measured: the renderer's page counts are" \
        "$(field pages "$small") and $(field pages "$big")" >&2
    exit 1
fi
size0=$(field bytes "$small")
size1=$(field bytes "$big")
echo "renderer, PDF bytes a sheet: ($size1 - $size0) / 6240 = $(((size1 - size0) / 6240))"
echo "renderer, peak memory: $(field peak_kib "$small") KiB at 10 sheets," \
    "$(field peak_kib "$big") KiB at 6250"
render_big() { "$render" big.prn out.pdf; }
pairs_against "renderer against enscript -2r, 6250 sheets:" render render_big "enscript -2r" \
    enscript_ps
