#!/usr/bin/env bash
# The renderer's figures, measured; not a test, and `make test` does not run it. The printer
# bytes of `bifolix --setup` for the 1,000,000-line file of goals.sh (6,250 sheets) and for its
# first 1,600 lines (10 sheets) are rendered by build/pdf_render (the page model and the PDF
# renderer, as a rendered printer runs them): PDF bytes a sheet, peak memory at 10 and at 6,250
# sheets, and the render time beside enscript's and paps' on the same text.
#
#   bench/pdf.sh [--pairs N]
#
# Exit status 0 whether the limits hold or not, 1 when something could not be measured.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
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

# The same text as goals.sh: the licences, then the C headers, printable ASCII and TAB only.
{
    find /usr/share/common-licenses -type f -print0 | sort -z | xargs -0r cat
    find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0r cat
} | tr -cd '\11\12\40-\176' > all.txt
head -n 400000 all.txt > base.txt
rm all.txt
awk -v n=1000000 '{ a[NR] = $0 } END { for (i = 0; i < n; i++) print a[i % NR + 1] }' base.txt \
    > big.txt
head -n 1600 big.txt > small.txt
rm base.txt

# The printer bytes as the program sends them (one write a byte: this takes a minute).
for f in small big; do
    "$bin" --setup --printer "$f.prn" "$f.txt"
done

field() {  # NAME LINE: the value after NAME in pdf_render's line
    awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$2"
}
median() {
    sort -g | awk '{ v[NR] = $1 }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() {  # COMMAND...: its wall time
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

small=$("$render" small.prn small.pdf)
big=$("$render" big.prn big.pdf)
if [ "$(field pages "$small")" != 10 ] || [ "$(field pages "$big")" != 6250 ]; then
    echo "pdf: not measured: the page counts are" \
        "$(field pages "$small") and $(field pages "$big")" >&2
    exit 1
fi
size0=$(field bytes "$small")
size1=$(field bytes "$big")
echo "PDF bytes a sheet: ($size1 - $size0) / 6240 = $(((size1 - size0) / 6240)) (limit 8192)"
peak0=$(field peak_kib "$small")
peak1=$(field peak_kib "$big")
echo "peak memory: $peak0 KiB at 10 sheets, $peak1 KiB at 6250," \
    "growth $((peak1 - peak0)) KiB (limit 1024)"

# Paired runs, alternating which goes first: the renderer against enscript -2r (PostScript, no
# embedded font).
ratios=()
times=()
for ((p = 0; p < pairs; p++)); do
    if ((p % 2 == 0)); then
        r=$(seconds "$render" big.prn out.pdf)
        e=$(seconds enscript -q -2r -o out.ps big.txt)
    else
        e=$(seconds enscript -q -2r -o out.ps big.txt)
        r=$(seconds "$render" big.prn out.pdf)
    fi
    times+=("$r")
    ratios+=("$(awk -v r="$r" -v e="$e" 'BEGIN { printf "%.2f\n", r / e }')")
    echo "pair $((p + 1)): render $r s, enscript -2r $e s"
done
echo "render time, 6250 sheets: $(printf '%s\n' "${times[@]}" | median) s (median);" \
    "against enscript -2r: $(printf '%s\n' "${ratios[@]}" | median) (median ratio)"
if command -v paps > /dev/null; then
    # paps lays out with Pango, a thousand times slower a line: its time on the 10 sheets,
    # scaled to 6,250.
    t=$(seconds paps --paper a4 --landscape --columns 2 --font "Monospace 6" small.txt)
    echo "paps --paper a4 --landscape --columns 2 --font 'Monospace 6', 10 sheets: $t s" \
        "(about $(awk -v t="$t" 'BEGIN { printf "%.0f", t * 625 }') s for 6250)"
fi
