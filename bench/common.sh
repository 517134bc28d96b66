# What the bench scripts share: the machine's own text and the median and spread of a set of
# runs. Sourced, not run.

# machine_text LINES FILE: the licences under /usr/share/common-licenses, then the C headers
# under /usr/include, in name order, only printable ASCII and TAB kept (the headers bring plenty
# of TABs), the first 400,000 lines of that repeated or cut to LINES lines. Fails when the
# machine has too little of such text.
machine_text() {
    {
        find /usr/share/common-licenses -type f -print0 | sort -z | xargs -0r cat
        find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0r cat
    } | tr -cd '\11\12\40-\176' | sed -n 1,400000p > machine_text.base
    if [ "$(wc -l < machine_text.base)" -lt 1000 ]; then
        echo "too little text under /usr/share/common-licenses and /usr/include" >&2
        rm -f machine_text.base
        return 1
    fi
    awk -v n="$1" '{ a[NR] = $0 } END { for (i = 0; i < n; i++) print a[i % NR + 1] }' \
        machine_text.base > "$2"
    rm -f machine_text.base
}

# The median and the spread (the least and the greatest) of the numbers on standard input, one
# a line.
median() {
    sort -g | awk '{ v[NR] = $1 }
        END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() {
    sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s to %s", lo, hi }'
}
