#!/usr/bin/env bash
# The program's speed and memory goals, measured; not a test, and `make test` does not run it.
# It times build/bifolix as it is (BIFOLIX=path picks another build) against plain reference
# programs on generated files; every time ratio is the median of paired runs.
#
#   bench/goals.sh [--pairs N] [--big | --no-big]
#
# Each goal prints one line; the last line says which hold. Exit status 0 whether they hold or
# not, 1 when something could not be measured, 2 for a wrong argument.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIFOLIX:-$root/build/bifolix}
pairs=5
big=auto
usage="usage: bench/goals.sh [--pairs N] [--big | --no-big]"
while [ $# -gt 0 ]; do
    case $1 in
        --pairs)
            if [ $# -lt 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then echo "$usage" >&2; exit 2; fi
            pairs=$2
            shift ;;
        --big) big=1 ;;
        --no-big) big=0 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
if [ ! -x "$bin" ]; then
    echo "goals: $bin is missing; run 'make build' first" >&2
    exit 1
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
for tool in cc pr wc paste; do
    command -v "$tool" > /dev/null || { echo "goals: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bifolix-goals-XXXXXX")
# The background readers of check_job are this script's own children.
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"
began=$SECONDS

cc -O2 -o floor "$root/bench/floor.c"
cc -O2 -o floor_job "$root/bench/floor_job.c"
cc -O2 -o ptyjob "$root/bench/ptyjob.c"

# ---- Verdicts --------------------------------------------------------------------------------

total=0
holding=0
failing=()
unmeasured=()
unmeasured_why=()
skipped=()

# verdict NAME TEXT VALUE LIMIT: the goal holds when VALUE <= LIMIT (numbers, maybe with a unit).
verdict() {
    local text
    text=$(printf '%s' "$2" | tr -s ' \n' '  ')
    total=$((total + 1))
    if awk -v v="$3" -v l="$4" 'BEGIN { exit !(v + 0 <= l + 0) }'; then
        holding=$((holding + 1))
        echo "$1: $text: holds"
    else
        failing+=("$1 ($3 > $4)")
        echo "$1: $text: FAILS"
    fi
}
not_measured() {  # NAME REASON
    total=$((total + 1))
    unmeasured+=("$1")
    unmeasured_why+=("$2")
    echo "$1: not measured: $2"
}
skip() {  # NAME REASON
    total=$((total + 1))
    skipped+=("$1")
    echo "$1: skipped: $2"
}

# ---- Measures: each sets `took` in seconds ---------------------------------------------------

wall() {  # COMMAND...
    local start=$EPOCHREALTIME
    "$@" || return 1
    local end=$EPOCHREALTIME
    took=$((${end/./} - ${start/./}))e-6
}
job() { BIFOLIX_PRINTER=/dev/null "$bin" --keys < "$1" > /dev/null 2>&1; }
pr_two_up() { pr -2 -t -l 80 -w 160 "$1" > /dev/null; }
count_lines() { wc -l "$1" > /dev/null; }

m_job() { wall job "$1.job.keys"; }
m_print() { wall job "$1.print.keys"; }
m_count() { wall job "$1.count.keys"; }
m_pr() { wall pr_two_up "$1"; }
m_floor_job() { wall ./floor_job "$1" > /dev/null; }
m_floor() { wall ./floor "$1" /dev/null; }
m_wc() { wall count_lines "$1"; }

field() {  # NAME OUTPUT: the value of NAME=VALUE in a ptyjob result line
    local rest=" $2 "
    rest=${rest#* "$1"=}
    echo "${rest%% *}"
}
# The job on an 80x25 pseudo-terminal, Return typed as soon as each prompt has arrived (or, with
# a second argument, every key at once); `took` is the time per sheet.
m_pty() {  # FILE [all]
    local -a all=()
    [ $# -lt 2 ] || all=(--all "$((${sheets_of[$1]} - 1))")
    local out
    out=$(BIFOLIX_PRINTER=/dev/null ./ptyjob "${all[@]}" ' Scegli il Comando ' "\\r$1\\r" \
        'P=Stampa 0=Esce' '\r' ' Fine del file ' '0\r' -- "$bin" 2>> errors.txt) || return 1
    pty_prompts=$(field prompts "$out")
    pty_bytes=$(field sheet_bytes "$out")
    took=$(field sheet_seconds "$out")
}
# The same bytes per sheet written by one write(2) a sheet to the same kind of terminal.
m_pty_floor() {
    local out
    out=$(./ptyjob --reference "$pty_reference_bytes" "${sheets_of[$1]}" 2>> errors.txt) ||
        return 1
    took=$(field sheet_seconds "$out")
}

# The least a program can do with Return at each prompt: wait for it, write the sheet in one write.
m_pty_keyed_floor() {
    local out
    out=$(./ptyjob ' Scegli il Comando ' "\\r$1\\r" 'P=Stampa 0=Esce' '\r' ' Fine del file ' \
        '0\r' -- ./ptyjob --keyed-reference "$pty_reference_bytes" "${sheets_of[$1]}" \
        ' Scegli il Comando ' 'P=Stampa 0=Esce' ' Fine del file ' 2>> errors.txt) || return 1
    took=$(field sheet_seconds "$out")
}

median() {
    sort -g | awk '{ v[NR] = $1 }
        END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# paired A B ARG...: the measures A and B back to back, $pairs times, alternating which runs
# first; sets a_time and b_time (medians) and ratio (the median of the pairs' A/B).
paired() {
    local a=$1 b=$2 i ta tb rows=""
    shift 2
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            "$a" "$@" || return 1
            ta=$took
            "$b" "$@" || return 1
            tb=$took
        else
            "$b" "$@" || return 1
            tb=$took
            "$a" "$@" || return 1
            ta=$took
        fi
        rows+="$ta $tb"$'\n'
    done
    a_time=$(printf '%s' "$rows" | awk '{ print $1 + 0 }' | median)
    b_time=$(printf '%s' "$rows" | awk '{ print $2 + 0 }' | median)
    ratio=$(printf '%s' "$rows" | awk '{ print ($2 > 0 ? $1 / $2 : 1e9) }' | median)
    ratio=$(printf '%.3f' "$ratio")
}
secs() { printf '%.3f s' "$1"; }
per_sheet() { awk -v t="$1" 'BEGIN { printf "%.1f us", t * 1e6 }'; }

# ---- Checks ----------------------------------------------------------------------------------

declare -A sheets_of
# count_file FILE LINES: runs the count pass once and checks the count line; writes FILE's keys
# for the count pass, the job and the printed job. Sets `why` when the count is not LINES (past
# 16,777,216 lines the count is a Number that stopped growing, which is what is checked there).
count_file() {
    printf '\n%s\n0\n0\n' "$1" > "$1.count.keys"
    if ! BIFOLIX_PRINTER=/dev/null "$bin" --keys < "$1.count.keys" > count.out 2>&1; then
        why="the count pass on $1 failed"
        return 1
    fi
    local line counted sheets
    line=$(sed -n 's/^ File .* di  *\([^ ]*\)  *linee e di  *\([0-9][0-9]*\)  *Pagine *$/\1 \2/p' \
        count.out | sed -n 1p)
    if [ -z "$line" ]; then
        why="no count line for $1"
        line=$(grep -a -o ' Errore n\. *[0-9]*' count.out | sed -n 1p)
        [ -z "$line" ] || why+="; the program reports$line"
        return 1
    fi
    read -r counted sheets <<< "$line"
    if ! awk -v e="$2" -v c="$counted" -v s="$sheets" 'BEGIN {
        c += 0
        exit !(e <= 16777216 ? c == e && s == int((e + 159) / 160) : c >= 16777210 && c <= e) }'
    then
        why="this build counts $counted lines and $sheets sheets in $1, not $2 lines"
        return 1
    fi
    # The pager runs to the real end of the file, whatever the count shows.
    sheets=$((($2 + 159) / 160))
    sheets_of[$1]=$sheets
    { printf '\n%s\n' "$1"
      awk -v n="$((sheets - 1))" 'BEGIN { while (n-- > 0) print "" }'
      printf '0\n'; } > "$1.job.keys"
    { printf '6\n'; cat "$1.job.keys"; } > "$1.print.keys"
}

peak_tool=${PEAK:-}
if [ -z "$peak_tool" ]; then
    if /usr/bin/time --version 2>&1 | grep -q GNU; then peak_tool="time"; else peak_tool=vmhwm; fi
fi
# check_job FILE KEYS [peak]: one untimed run of the job; it must end with status 0 and
# " Fine del file " with the name, and report no error. With `peak`, sets `peak_kb`, the peak
# resident memory in KiB.
check_job() {
    local status
    rm -f out.fifo
    mkfifo out.fifo
    grep -a -e ' Errore n\. ' -e ' Fine del file ' < out.fifo > check.txt &
    local grep_pid=$!
    if [ "${3:-}" != peak ]; then
        BIFOLIX_PRINTER=/dev/null "$bin" --keys < "$2" > out.fifo 2> /dev/null && status=0 || status=$?
    elif [ "$peak_tool" = time ]; then
        BIFOLIX_PRINTER=/dev/null /usr/bin/time -f %M -o peak.txt "$bin" --keys < "$2" > out.fifo \
            2> /dev/null && status=0 || status=$?
        peak_kb=$(tail -n 1 peak.txt)
    else
        BIFOLIX_PRINTER=/dev/null "$bin" --keys < "$2" > out.fifo 2> /dev/null &
        # Polled until the program is a zombie; a peak in the last few milliseconds is missed.
        local pid=$! key value state=R
        peak_kb=0
        while [ "$state" != Z ] && [ -e "/proc/$pid/status" ]; do
            if [ "/proc/$pid/exe" -ef "$bin" ]; then  # not the shell before the exec
                while read -r key value _; do
                    case $key in
                        State:) state=$value ;;
                        VmHWM:) peak_kb=$value ;;
                    esac
                done < "/proc/$pid/status" 2> /dev/null || true
            fi
            sleep 0.005
        done
        wait "$pid" && status=0 || status=$?
    fi
    wait "$grep_pid" || true
    if [ "$status" != 0 ]; then
        why="the job on $1 ended with status $status"
        return 1
    fi
    if grep -q ' Errore n\. ' check.txt; then
        why="the job on $1 reports$(grep -o ' Errore n\. *[0-9]*' check.txt | sed -n 1p)"
        return 1
    fi
    if ! grep -q "^ Fine del file  *$1\$" check.txt; then
        why="the job on $1 did not reach the end of the file"
        return 1
    fi
}

# ---- Files -----------------------------------------------------------------------------------

# Real text of the machine: the licences, then the C headers, in name order; only printable
# ASCII and TAB kept (the headers bring plenty of TABs), at most 400,000 lines.
{
    find /usr/share/common-licenses -type f -print0 | sort -z | xargs -0r cat
    find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0r cat
} | tr -cd '\11\12\40-\176' > all.txt
head -n 400000 all.txt > base.txt
rm all.txt
if [ "$(wc -l < base.txt)" -lt 1000 ]; then
    echo "goals: too little text under /usr/share/common-licenses and /usr/include" >&2
    exit 1
fi
lines=1000000
awk -v n=$lines '{ a[NR] = $0 } END { for (i = 0; i < n; i++) print a[i % NR + 1] }' base.txt \
    > lf.txt
rm base.txt
sed 's/$/\r/' lf.txt > crlf.txt
# Italian text and typographic quotes: a phrase before every third line and after the next.
cat > phrases.txt << 'END'
“Perché la città è così bella?” chiese Niccolò.
L’università è più vicina di quanto sembri – però è già tardi…
«Così è, se vi pare» — disse il podestà.
Lunedì sarà pronto il caffè, né prima né dopo.
‘Ciò che è fatto è fatto’, ripeté la nonna più anziana.
Perciò l’età media è salita: metà dei perché resta lì.
Il menù del giorno: pesce, caffè e babà.
È già l’una: la città dorme, ma il cuore no.
Un’altra volta, “forse” è la parola più onesta.
Gioventù, virtù e libertà: così parlò il podestà.
END
awk 'NR == FNR { phrase[n++] = $0; next }
     FNR % 3 == 1 { print phrase[int(FNR / 3) % n] " " $0; next }
     FNR % 3 == 2 { print $0 " " phrase[int(FNR / 3 + 5) % n]; next }
     { print }' phrases.txt lf.txt > utf8.txt

echo "bifolix: $bin"
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | sed -n 1p)," \
    "$(nproc) CPUs, Linux $(uname -r); $pairs pairs a ratio; peak memory by $peak_tool"
for f in lf crlf utf8; do
    printf 'file %s.txt: %d lines, %d bytes\n' "$f" $lines "$(stat -c %s $f.txt)"
done
: > errors.txt

# ---- The whole job and the count pass, in stream mode ----------------------------------------

names=(lf "LF" crlf "CR LF" utf8 "UTF-8")
for ((k = 0; k < ${#names[@]}; k += 2)); do
    f=${names[k]}.txt
    kind=${names[k + 1]}
    goal_pr="stream job, $kind, vs pr"
    goal_floor="stream job, $kind, vs floor_job"
    goal_count="count pass, $kind, vs wc -l"
    if ! { count_file "$f" $lines && check_job "$f" "$f.job.keys"; }; then
        for g in "$goal_pr" "$goal_floor" "$goal_count"; do not_measured "$g" "$why"; done
        continue
    fi
    if paired m_job m_pr "$f"; then
        verdict "$goal_pr" "bifolix $(secs "$a_time"), pr -2 -t -l 80 -w 160 $(secs "$b_time"),
            ratio $ratio (goal <= 0.25)" "$ratio" 0.25
    else
        not_measured "$goal_pr" "a run failed"
    fi
    if paired m_job m_floor_job "$f"; then
        verdict "$goal_floor" "bifolix $(secs "$a_time"), floor_job $(secs "$b_time"),
            ratio $ratio (goal <= 1.2)" "$ratio" 1.2
    else
        not_measured "$goal_floor" "a run failed"
    fi
    if paired m_count m_wc "$f"; then
        verdict "$goal_count" "bifolix $(secs "$a_time"), wc -l $(secs "$b_time"), ratio $ratio
            (goal <= 2)" "$ratio" 2
    else
        not_measured "$goal_count" "a run failed"
    fi
done

# ---- Terminal --------------------------------------------------------------------------------

# 300 sheets of the CR LF text: plain ASCII, so a row's 80 cells are 80 bytes of UTF-8 and the
# visible text of a sheet is 160 rows of 81 bytes.
pty_lines=$((300 * 160))
head -n $pty_lines crlf.txt > pty.txt
visible=$((160 * 81))
goal_bytes="terminal bytes per sheet"
goal_time="terminal time per sheet"
if ! count_file pty.txt $pty_lines; then
    not_measured "$goal_bytes" "$why"
    not_measured "$goal_time" "$why"
elif ! m_pty pty.txt || [ "$pty_prompts" != "$((${sheets_of[pty.txt]} - 1))" ]; then
    why="the job on an 80x25 pseudo-terminal did not run through: $(tail -n 1 errors.txt)"
    not_measured "$goal_bytes" "$why"
    not_measured "$goal_time" "$why"
else
    ratio=$(awk -v b="$pty_bytes" -v v=$visible 'BEGIN { printf "%.3f", b / v }')
    verdict "$goal_bytes" "bifolix $pty_bytes bytes a sheet on 80x25, visible text $visible bytes,
        ratio $ratio (goal <= 1.02)" "$ratio" 1.02
    pty_reference_bytes=$(printf '%.0f' "$pty_bytes")
    if paired m_pty m_pty_floor pty.txt; then
        verdict "$goal_time" "bifolix $(per_sheet "$a_time") a sheet (Return at each prompt), one
            write of $pty_reference_bytes bytes a sheet $(per_sheet "$b_time"), ratio $ratio
            (goal <= 1.1)" "$ratio" 1.1
    else
        not_measured "$goal_time" "a run failed"
    fi
    if m_pty pty.txt all; then
        echo "  (for comparison, every key typed at once: $(per_sheet "$took") a sheet)"
    fi
    if paired m_pty m_pty_keyed_floor pty.txt; then
        echo "  (for comparison, a program that only waits for each Return and writes the sheet" \
            "in one write: $(per_sheet "$b_time") a sheet; bifolix $(per_sheet "$a_time"), ratio" \
            "$ratio)"
    fi
fi

# ---- Printing into /dev/null -----------------------------------------------------------------

goal_print="printing on vs floor.c"
sample_lines=50000
head -n $sample_lines crlf.txt > sample.txt
why="a run failed"
if count_file sample.txt $sample_lines && check_job sample.txt sample.txt.print.keys &&
    m_print sample.txt; then
    sample_pair=$took
    m_floor sample.txt
    # The largest file whose pair takes at most a minute, by the sample's pair.
    print_lines=$sample_lines
    for n in 1000000 500000 200000 100000; do
        if awk -v t="$sample_pair" -v f="$took" -v n=$n -v s=$sample_lines \
            'BEGIN { exit !((t + f) * n / s <= 60) }'; then
            print_lines=$n
            break
        fi
    done
    # The printer bytes themselves, where this build prints into a regular file.
    : > sample.prn
    : > sample.floor
    BIFOLIX_PRINTER=$work/sample.prn "$bin" --keys < sample.txt.print.keys > sample.out 2>&1 || true
    ./floor sample.txt sample.floor
    if grep -q ' Errore n\. ' sample.out || [ ! -s sample.prn ]; then
        echo "  (printer bytes not compared: this build does not print into a regular file)"
    elif cmp -s sample.prn sample.floor; then
        echo "  (printer bytes of $sample_lines lines: the same as floor.c's)"
    else
        echo "  (printer bytes of $sample_lines lines DIFFER from floor.c's:" \
            "$(cmp sample.prn sample.floor 2>&1 | sed -n 1p))"
    fi
    head -n $print_lines crlf.txt > print.txt
    if [ $print_lines -lt $lines ]; then
        echo "  (printing on the first $print_lines lines of crlf.txt: a pair of the whole file" \
            "would take over a minute)"
    fi
    if ! { count_file print.txt $print_lines && check_job print.txt print.txt.print.keys; }; then
        not_measured "$goal_print" "$why"
    elif paired m_print m_floor print.txt; then
        verdict "$goal_print" "$print_lines lines: bifolix $(secs "$a_time"), floor.c (one write a
            byte) $(secs "$b_time"), ratio $ratio (goal <= 1.05)" "$ratio" 1.05
    else
        not_measured "$goal_print" "a run failed"
    fi
else
    not_measured "$goal_print" "$why"
fi

# ---- The 1 GB file: time to the first sheet, and peak memory ---------------------------------

goal_first="first sheet of 1 GB vs wc -l"
goal_memory_off="peak memory, printing off"
goal_memory_on="peak memory, printing on"
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ $big = auto ]; then
    if [ "$free_kb" -ge $((3 * 1024 * 1024)) ]; then big=1; else big=0; fi
fi

# mb_cut FROM TO: the whole lines of the first 1,000,000 bytes of FROM; sets cut_lines.
mb_cut() {
    cut_lines=$(head -c 1000000 "$1" | tr -cd '\n' | wc -c)
    head -n "$cut_lines" "$1" > "$2"
}
# gb_copies FROM TO: FROM repeated up to 1,000,000,000 bytes or just past; sets copies.
gb_copies() {
    local size
    size=$(stat -c %s "$1")
    copies=$(((1000000000 + size - 1) / size))
    for ((i = 0; i < copies; i++)); do cat "$1"; done > "$2"
}
# memory_goal NAME SMALL SMALL_LINES BIG BIG_LINES KEYS: the peaks of the job (KEYS job or print)
# on both files; flat within 256 KiB and under 4 MiB each.
memory_goal() {
    local small_kb big_kb
    if ! { count_file "$2" "$3" && check_job "$2" "$2.$6.keys" peak; }; then
        not_measured "$1" "$why"
        return
    fi
    small_kb=$peak_kb
    if ! { count_file "$4" "$5" && check_job "$4" "$4.$6.keys" peak; }; then
        not_measured "$1" "$why"
        return
    fi
    big_kb=$peak_kb
    local growth=$((big_kb - small_kb)) text
    text="$(stat -c %s "$2") bytes $small_kb KiB, $(stat -c %s "$4") bytes $big_kb KiB,
        growth $growth KiB (goal: growth <= 256 KiB, each < 4096 KiB)"
    if [ "$small_kb" -ge 4096 ] || [ "$big_kb" -ge 4096 ]; then
        verdict "$1" "$text" "$((small_kb > big_kb ? small_kb : big_kb)) KiB" "4095 KiB"
    else
        verdict "$1" "$text" "$growth KiB" "256 KiB"
    fi
}

if [ $big = 1 ]; then
    gb_copies lf.txt gb.txt
    gb_lines=$((copies * lines))
    echo "file gb.txt: lf.txt $copies times, $gb_lines lines, $(stat -c %s gb.txt) bytes"
    if ! count_file gb.txt $gb_lines; then
        not_measured "$goal_first" "$why"
    elif paired m_count m_wc gb.txt; then
        verdict "$goal_first" "bifolix $(secs "$a_time"), wc -l $(secs "$b_time"), ratio $ratio
            (goal <= 2.5)" "$ratio" 2.5
    else
        not_measured "$goal_first" "a run failed"
    fi
    mb_cut lf.txt mb.txt
    memory_goal "$goal_memory_off" mb.txt "$cut_lines" gb.txt $gb_lines job
    rm -f gb.txt
    # Printing one write a byte, a 1 GB file of short lines would take many minutes: these files
    # join 64 lines of lf.txt into one, so a line is cut at 80 columns and every sheet is printed.
    dashes=()
    for ((i = 0; i < 64; i++)); do dashes+=(-); done
    paste -d ' ' "${dashes[@]}" < lf.txt > long.txt
    long_lines=$(wc -l < long.txt)
    gb_copies long.txt long_gb.txt
    mb_cut long.txt long_mb.txt
    echo "files long_mb.txt, long_gb.txt: 64 lines of lf.txt to a line;" \
        "$cut_lines and $((copies * long_lines)) lines"
    memory_goal "$goal_memory_on" long_mb.txt "$cut_lines" long_gb.txt $((copies * long_lines)) \
        print
    rm -f long_gb.txt
else
    why="needs 3 GB free in $work (has $((free_kb / 1024)) MB) or --big"
    [ "$free_kb" -lt $((3 * 1024 * 1024)) ] || why="--no-big"
    skip "$goal_first" "$why"
    skip "$goal_memory_off" "$why"
    skip "$goal_memory_on" "$why"
fi

# ---- Summary ---------------------------------------------------------------------------------

echo "run time: $((SECONDS - began)) s"
# Goals that share a reason are named together.
summary="goals: $holding of $total hold"
if [ ${#failing[@]} -gt 0 ]; then
    summary+="; failing: ${failing[0]}"
    for ((i = 1; i < ${#failing[@]}; i++)); do summary+=", ${failing[i]}"; done
fi
for ((i = 0; i < ${#unmeasured[@]}; i++)); do
    if ((i == 0)); then
        summary+="; not measured: "
    elif [ "${unmeasured_why[i]}" = "${unmeasured_why[i - 1]}" ]; then
        summary+=", "
    else
        summary+=" (${unmeasured_why[i - 1]}), "
    fi
    summary+=${unmeasured[i]}
    ((i < ${#unmeasured[@]} - 1)) || summary+=" (${unmeasured_why[i]})"
done
if [ ${#skipped[@]} -gt 0 ]; then
    summary+="; skipped: ${skipped[0]}"
    for ((i = 1; i < ${#skipped[@]}; i++)); do summary+=", ${skipped[i]}"; done
fi
echo "$summary"
[ ${#unmeasured[@]} -eq 0 ]
