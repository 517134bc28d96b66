#!/usr/bin/env bash
# The program's speed and memory goals, measured; not a test, and `make test` does not run it.
# It times build/bifolix as it is (BIFOLIX=path picks another build) against plain reference
# programs on generated files; every time ratio is the median of paired runs, pinned to one CPU.
#
#   bench/goals.sh [--pairs N] [--cpu N] [--big | --no-big]
#
# Each goal prints one line, the spread of its pairs beside the median; a table of them all
# ends the output, and the last line says which hold. Exit status 0 whether they hold or not,
# 1 when something could not be measured, 2 for a wrong argument.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
bin=${BIFOLIX:-$root/build/bifolix}
pairs=9
big=auto
cpu=auto
usage="usage: bench/goals.sh [--pairs N] [--cpu N] [--big | --no-big]"
while [ $# -gt 0 ]; do
    case $1 in
        --pairs | --cpu)
            if [ $# -lt 2 ] || ! [[ $2 =~ ^[0-9]+$ ]] || { [ "$1" = --pairs ] && [ "$2" = 0 ]; }
            then
                echo "$usage" >&2
                exit 2
            fi
            if [ "$1" = --pairs ]; then pairs=$2; else cpu=$2; fi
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
for tool in cc pr wc paste sed awk mkfifo; do
    command -v "$tool" > /dev/null || { echo "goals: $tool is missing" >&2; exit 1; }
done

# One CPU for this script and so for every run it times, the last one it may use unless --cpu
# says: the program and its reference take turns on the same CPU.
if command -v taskset > /dev/null; then
    if [ "$cpu" = auto ]; then
        cpu=$(taskset -cp $$ | sed 's/.*: *//' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -n 1)
    fi
    if ! taskset -cp "$cpu" $$ > /dev/null; then
        echo "goals: cannot pin to CPU $cpu" >&2
        exit 2
    fi
else
    cpu="none (no taskset)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/bifolix-goals-XXXXXX")
# The background readers, the network sink and the scheduler are this script's own children.
cupsd_pid=
cleanup() {
    [ -z "$cupsd_pid" ] || kill "$cupsd_pid" 2> /dev/null || true
    kill $(jobs -p) 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cd "$work"
began=$SECONDS

# The model floors' code page 437 forms, the program's own: its glyph table and nearest forms.
{
    echo 'static const unsigned cp437_glyphs[256] = {'
    sed -n 's/^ *\(0x[0-9A-Fa-f]*\), *\/\/ [0-9]*$/    \1,/p' "$root/src/text/cp437_table.cpp"
    echo '};'
    echo 'static const struct nearest_form nearest_forms[] = {'
    sed -n 's/^ *\({0x[0-9A-Fa-f]*, ".*"}\),.*$/    \1,/p' "$root/src/text/transliteration.cpp"
    echo '};'
} > cp437_forms.h
cc -O2 -o floor "$root/bench/floor.c"
cc -O2 -o floor_job "$root/bench/floor_job.c"
cc -O2 -o floor_model "$root/bench/floor_model.c"
cc -O2 -I. -DFLOOR_UTF8 -o floor_model_utf8 "$root/bench/floor_model.c"
cc -O2 -o ptyjob "$root/bench/ptyjob.c"
cc -O2 -o sink "$root/bench/sink.c"
c++ -O2 -shared -fPIC -o port_model.so "$root/tests/common/port_model.cpp" -ldl

# ---- Verdicts --------------------------------------------------------------------------------

total=0
holding=0
failing=()
unmeasured=()
unmeasured_why=()
skipped=()
table=()  # "name|figure|goal|verdict"

# verdict NAME TEXT VALUE LIMIT [FIGURE GOAL]: the goal holds when VALUE <= LIMIT (numbers,
# maybe with a unit); FIGURE and GOAL are what the table shows (VALUE and "<= LIMIT" else).
verdict() {
    local text word
    text=$(printf '%s' "$2" | tr -s ' \n' '  ')
    total=$((total + 1))
    if awk -v v="$3" -v l="$4" 'BEGIN { exit !(v + 0 <= l + 0) }'; then
        holding=$((holding + 1))
        word=holds
    else
        failing+=("$1 ($3 > $4)")
        word=FAILS
    fi
    echo "$1: $text: $word"
    table+=("$1|${5:-$3}|${6:-<= $4}|$word")
}
not_measured() {  # NAME REASON [GOAL]
    total=$((total + 1))
    unmeasured+=("$1")
    unmeasured_why+=("$2")
    echo "$1: not measured: $2"
    table+=("$1|-|${3:--}|not measured")
}
skip() {  # NAME REASON [GOAL]
    total=$((total + 1))
    skipped+=("$1")
    echo "$1: skipped: $2"
    table+=("$1|-|${3:--}|skipped")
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
# The model floor of each kind of file (its layout rules, its conversion).
floor_args() {
    case $1 in
        crlf*) echo ./floor_model --dos ;;
        utf8*) echo ./floor_model_utf8 --utf8 ;;
        *) echo ./floor_model ;;
    esac
}
m_floor_model() {
    local -a floor_command
    read -r -a floor_command <<< "$(floor_args "$1")"
    wall "${floor_command[@]}" "$1" > /dev/null
}

m_valid_floor() { wall "${valid_command[@]}" "$1" > /dev/null; }

field() {  # NAME OUTPUT: the value of NAME=VALUE in a ptyjob result line
    local rest=" $2 "
    rest=${rest#* "$1"=}
    echo "${rest%% *}"
}
pty_keys=(' Scegli il Comando ' '\rpty.txt\r' 'P=Stampa 0=Esce' '\r' ' Fine del file ' '0\r')
# The job on an 80x25 pseudo-terminal, Return typed as soon as each prompt has arrived (or, with
# a second argument, every key at once); `took` is the time per sheet.
m_pty() {  # FILE [all]
    local -a all=()
    [ $# -lt 2 ] || all=(--all "$((${sheets_of[$1]} - 1))")
    local out
    out=$(BIFOLIX_PRINTER=/dev/null ./ptyjob "${all[@]}" "${pty_keys[@]}" -- "$bin" \
        2>> errors.txt) || return 1
    pty_prompts=$(field prompts "$out")
    pty_bytes=$(field sheet_bytes "$out")
    took=$(field sheet_seconds "$out")
}
# The same bytes per sheet written by one write(2) a sheet to the same kind of terminal.
m_pty_floor() {
    local out
    out=$(./ptyjob --reference "$pty_reference_bytes" "${sheets_of[$1]}" \
        2>> errors.txt) || return 1
    took=$(field sheet_seconds "$out")
}
# The least a program can do with Return at each prompt: wait for it, write the sheet in one write.
m_pty_keyed_floor() {
    local out
    out=$(./ptyjob "${pty_keys[@]}" -- ./ptyjob --keyed-reference \
        "$pty_reference_bytes" "${sheets_of[$1]}" ' Scegli il Comando ' 'P=Stampa 0=Esce' \
        ' Fine del file ' 2>> errors.txt) || return 1
    took=$(field sheet_seconds "$out")
}

# paired A B ARG...: the measures A and B back to back, $pairs times, alternating which runs
# first; sets a_time and b_time (medians), ratio (the median of the pairs' A/B) and spread (the
# lowest and highest A/B).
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
    local ratios
    ratios=$(printf '%s' "$rows" | awk '{ print ($2 > 0 ? $1 / $2 : 1e9) }' | sort -g)
    ratio=$(printf '%.3f' "$(printf '%s\n' "$ratios" | median)")
    spread=$(printf '%s\n' "$ratios" | awk 'NR == 1 { lo = $1 } { hi = $1 }
        END { printf "%.2f-%.2f", lo, hi }')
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
# check_job FILE KEYS [peak]: one untimed run of the job, the printer BIFOLIX_PRINTER (or
# /dev/null); it must end with status 0 and " Fine del file " with the name, and report no
# error. With `peak`, sets `peak_kb`, the peak resident memory in KiB.
check_job() {
    local status printer=${BIFOLIX_PRINTER:-/dev/null}
    rm -f out.fifo
    mkfifo out.fifo
    grep -a -e ' Errore n\. ' -e ' Fine del file ' < out.fifo > check.txt &
    local grep_pid=$!
    if [ "${3:-}" != peak ]; then
        BIFOLIX_PRINTER=$printer "$bin" --keys < "$2" > out.fifo 2> /dev/null && status=0 ||
            status=$?
    elif [ "$peak_tool" = time ]; then
        BIFOLIX_PRINTER=$printer /usr/bin/time -f %M -o peak.txt "$bin" --keys < "$2" > out.fifo \
            2> /dev/null && status=0 || status=$?
        peak_kb=$(tail -n 1 peak.txt)
    else
        BIFOLIX_PRINTER=$printer "$bin" --keys < "$2" > out.fifo 2> /dev/null &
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

# Real text of the machine (bench/common.sh), 1,000,000 lines.
lines=1000000
machine_text $lines lf.txt || exit 1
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
    "$(nproc) CPUs, Linux $(uname -r); $pairs pairs a ratio, pinned to CPU $cpu;" \
    "peak memory by $peak_tool; load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
for f in lf crlf utf8; do
    printf 'file %s.txt: %d lines, %d bytes\n' "$f" $lines "$(stat -c %s $f.txt)"
done
: > errors.txt

# ---- The whole job and the count pass, in stream mode ----------------------------------------

names=(lf "LF" 1.15 1.3 crlf "CR LF" 1.15 1.3 utf8 "UTF-8" 1.2 1.6)
for ((k = 0; k < ${#names[@]}; k += 4)); do
    f=${names[k]}.txt
    kind=${names[k + 1]}
    floor_limit=${names[k + 2]}
    count_limit=${names[k + 3]}
    goal_model="stream job, $kind, vs model floor"
    goal_valid="model floor, $kind, vs floor_job"
    [ "${names[k]}" != utf8 ] || goal_valid="model floor unconverted, $kind, vs floor_job"
    goal_pr="stream job, $kind, vs pr"
    goal_count="count and first sheet, $kind, vs wc -l"
    if ! { count_file "$f" $lines && check_job "$f" "$f.job.keys"; }; then
        not_measured "$goal_model" "$why" "<= $floor_limit"
        not_measured "$goal_valid" "$why" "<= 1.05"
        not_measured "$goal_pr" "$why" "<= 0.15"
        not_measured "$goal_count" "$why" "<= $count_limit"
        continue
    fi
    # The model floor's rows are the program's rows: it does the same work, no less.
    read -r -a floor_command <<< "$(floor_args "$f")"
    "${floor_command[@]}" "$f" > floor_rows.txt
    BIFOLIX_PRINTER=/dev/null "$bin" --keys < "$f.job.keys" 2> /dev/null |
        sed -n '/ Pagine *$/,$p' | sed 1d | head -n "$(wc -l < floor_rows.txt)" > job_rows.txt
    if cmp -s floor_rows.txt job_rows.txt; then
        echo "  (the model floor's rows and prompts for $f: the same as the program's)"
    else
        echo "  (the model floor's rows for $f DIFFER from the program's:" \
            "$(cmp floor_rows.txt job_rows.txt 2>&1 | sed -n 1p))"
    fi
    rm -f floor_rows.txt job_rows.txt
    # floor_job converts nothing: the UTF-8 floor is judged without its conversion, which is
    # the program's own table lookups, and shown with it beside.
    valid_command=("${floor_command[@]}")
    [ "${names[k]}" != utf8 ] || valid_command=(./floor_model)
    if paired m_valid_floor m_floor_job "$f"; then
        verdict "$goal_valid" "${valid_command[*]} $(secs "$a_time"), floor_job $(secs "$b_time"),
            ratio $ratio (spread $spread; a model floor counts only within 1.05)" "$ratio" 1.05 \
            "$ratio ($spread)"
    else
        not_measured "$goal_valid" "a run failed" "<= 1.05"
    fi
    if [ "${names[k]}" = utf8 ] && paired m_floor_model m_floor_job "$f"; then
        echo "  (with its conversion to code page 437, ${floor_command[*]} $(secs "$a_time"):" \
            "$ratio of floor_job, spread $spread)"
    fi
    if paired m_job m_floor_model "$f"; then
        verdict "$goal_model" "bifolix $(secs "$a_time"), model floor $(secs "$b_time"),
            ratio $ratio (spread $spread; goal <= $floor_limit)" "$ratio" "$floor_limit" \
            "$ratio ($spread)"
    else
        not_measured "$goal_model" "a run failed" "<= $floor_limit"
    fi
    if paired m_job m_pr "$f"; then
        verdict "$goal_pr" "bifolix $(secs "$a_time"), pr -2 -t -l 80 -w 160 $(secs "$b_time"),
            ratio $ratio (spread $spread; goal <= 0.15)" "$ratio" 0.15 "$ratio ($spread)"
    else
        not_measured "$goal_pr" "a run failed" "<= 0.15"
    fi
    if paired m_count m_wc "$f"; then
        verdict "$goal_count" "bifolix $(secs "$a_time"), wc -l $(secs "$b_time"), ratio $ratio
            (spread $spread; goal <= $count_limit)" "$ratio" "$count_limit" "$ratio ($spread)"
    else
        not_measured "$goal_count" "a run failed" "<= $count_limit"
    fi
done

# ---- Terminal --------------------------------------------------------------------------------

# 300 sheets of the CR LF text: plain ASCII, so a row's 80 cells are 80 bytes of UTF-8 and the
# visible text of a sheet is 160 rows of 81 bytes.
pty_lines=$((300 * 160))
head -n $pty_lines crlf.txt > pty.txt
visible=$((160 * 81))
goal_bytes="terminal bytes per sheet"
goal_time="terminal sheet vs keyed reference"
if ! count_file pty.txt $pty_lines; then
    not_measured "$goal_bytes" "$why" "<= 1.02"
    not_measured "$goal_time" "$why" "<= 1.05"
elif ! m_pty pty.txt || [ "$pty_prompts" != "$((${sheets_of[pty.txt]} - 1))" ]; then
    why="the job on an 80x25 pseudo-terminal did not run through: $(tail -n 1 errors.txt)"
    not_measured "$goal_bytes" "$why" "<= 1.02"
    not_measured "$goal_time" "$why" "<= 1.05"
else
    ratio=$(awk -v b="$pty_bytes" -v v=$visible 'BEGIN { printf "%.3f", b / v }')
    verdict "$goal_bytes" "bifolix $pty_bytes bytes a sheet on 80x25, visible text $visible bytes,
        ratio $ratio (goal <= 1.02)" "$ratio" 1.02
    pty_reference_bytes=$(printf '%.0f' "$pty_bytes")
    if paired m_pty m_pty_keyed_floor pty.txt; then
        verdict "$goal_time" "bifolix $(per_sheet "$a_time") a sheet (Return at each prompt), a
            program that only waits for each Return and writes the sheet in one write
            $(per_sheet "$b_time"), ratio $ratio (spread $spread; goal <= 1.05)" "$ratio" 1.05 \
            "$ratio ($spread)"
    else
        not_measured "$goal_time" "a run failed" "<= 1.05"
    fi
    if m_pty pty.txt all; then
        echo "  (for comparison, every key typed at once: $(per_sheet "$took") a sheet)"
    fi
    if m_pty_floor pty.txt; then
        echo "  (for comparison, the same bytes one write a sheet with no key to wait for:" \
            "$(per_sheet "$took") a sheet)"
    fi
fi

# ---- Printing into /dev/null -----------------------------------------------------------------

goal_print="printing on vs floor.c"
sample_lines=20000
head -n $sample_lines crlf.txt > sample.txt
why="a run failed"
if count_file sample.txt $sample_lines && check_job sample.txt sample.txt.print.keys &&
    m_print sample.txt; then
    sample_pair=$took
    m_floor sample.txt
    # The largest file whose pair takes at most 10 seconds, by the sample's pair.
    print_lines=$sample_lines
    for n in 1000000 500000 200000 100000 50000; do
        if awk -v t="$sample_pair" -v f="$took" -v n=$n -v s=$sample_lines \
            'BEGIN { exit !((t + f) * n / s <= 10) }'; then
            print_lines=$n
            break
        fi
    done
    # The printer bytes themselves, printed into a regular file.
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
    rm -f sample.prn sample.floor
    head -n $print_lines crlf.txt > print.txt
    echo "  (printing on the first $print_lines lines of crlf.txt: a pair at most 10 s)"
    if ! { count_file print.txt $print_lines && check_job print.txt print.txt.print.keys; }; then
        not_measured "$goal_print" "$why" "<= 1.05"
    elif paired m_print m_floor print.txt; then
        verdict "$goal_print" "$print_lines lines: bifolix $(secs "$a_time"), floor.c (one write a
            byte) $(secs "$b_time"), ratio $ratio (spread $spread; goal <= 1.05)" "$ratio" 1.05 \
            "$ratio ($spread)"
    else
        not_measured "$goal_print" "a run failed" "<= 1.05"
    fi
else
    not_measured "$goal_print" "$why" "<= 1.05"
fi

# ---- Printing into a file, and to a USB printer ----------------------------------------------

# The command line's job into a new printer file each run, against pr.
goal_file="--setup --printer FILE, 1,000,000 lines, vs pr"
into_file() { rm -f "$work/out.prn"; "$bin" --setup --printer "$work/out.prn" "$1" 2> /dev/null; }
m_into_file() { wall into_file "$1"; }
if paired m_into_file m_pr lf.txt; then
    verdict "$goal_file" "bifolix $(secs "$a_time"), pr -2 -t -l 80 -w 160 $(secs "$b_time"),
        ratio $ratio (spread $spread; goal <= 0.3)" "$ratio" 0.3 "$ratio ($spread)"
else
    not_measured "$goal_file" "the command line could not print lf.txt into a file" "<= 0.3"
fi
rm -f "$work/out.prn"
# One sheet (12,963 bytes: an empty line, 80 lines of two slots and CR LF, a form feed) to the
# model of usblp's write path (tests/common/port_model.cpp, preloaded: one transfer a write,
# EAGAIN while it is in flight, poll woken at its completion), 125 us a transfer.
goal_usb="USB printer sheet, 125 us a transfer, vs the transfers' own time"
usb_us=125
sheet_bytes=12963
awk 'length($0) > 0 { gsub(/\t/, " "); printf "%-80.80s\n", $0; if (++n == 160) exit }' lf.txt \
    > sheet.txt
ln -sf /dev/null lp0
on_usb() {
    rm -f capture.prn
    LD_PRELOAD=$work/port_model.so PORT_MODEL_PATH=$work/lp0 PORT_MODEL_KIND=usb \
        PORT_MODEL_TRANSFER_US=$usb_us PORT_MODEL_CAPTURE=$work/capture.prn \
        PORT_MODEL_REPORT=$work/report.txt "$bin" --printer "$work/lp0" sheet.txt > /dev/null
    [ "$(stat -c %s capture.prn)" = $sheet_bytes ]
}
usb_ratios=()
for ((i = 0; i < pairs; i++)); do
    wall on_usb || { usb_ratios=(); break; }
    usb_ratios+=("$(awk -v t="$took" -v u=$usb_us -v b=$sheet_bytes \
        'BEGIN { printf "%.3f", t / (b * u * 1e-6) }')")
done
if [ ${#usb_ratios[@]} = 0 ]; then
    not_measured "$goal_usb" "the run failed or the model did not get $sheet_bytes bytes" "<= 2"
else
    ratio=$(printf '%.3f' "$(printf '%s\n' "${usb_ratios[@]}" | median)")
    spread=$(printf '%s\n' "${usb_ratios[@]}" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
        END { printf "%.2f-%.2f", lo, hi }')
    verdict "$goal_usb" "$pairs runs, the transfers' own time $(awk -v u=$usb_us \
        -v b=$sheet_bytes 'BEGIN { printf "%.3f s", b * u * 1e-6 }'), ratio $ratio (spread
        $spread; goal <= 2; bench/printer.sh gives 250 us and 1 ms)" "$ratio" 2 \
        "$ratio ($spread)"
fi
rm -f capture.prn report.txt

# ---- The 1 GB files: count and first sheet, peak memory --------------------------------------

free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ $big = auto ]; then
    if [ "$free_kb" -ge $((2 * 1024 * 1024)) ]; then big=1; else big=0; fi
fi
big_why="needs 2 GB free in $work (has $((free_kb / 1024)) MB) or --big"
[ "$free_kb" -lt $((2 * 1024 * 1024)) ] || big_why="--no-big"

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

names=(lf "LF" 1.3 crlf "CR LF" 1.3 utf8 "UTF-8" 1.6)
for ((k = 0; k < ${#names[@]}; k += 3)); do
    goal="count and first sheet, ${names[k + 1]}, 1 GB, vs wc -l"
    limit=${names[k + 2]}
    if [ $big != 1 ]; then
        skip "$goal" "$big_why" "<= $limit"
        continue
    fi
    gb_copies "${names[k]}.txt" gb.txt
    echo "file gb.txt: ${names[k]}.txt $copies times, $((copies * lines)) lines," \
        "$(stat -c %s gb.txt) bytes"
    if ! count_file gb.txt $((copies * lines)); then
        not_measured "$goal" "$why" "<= $limit"
    elif paired m_count m_wc gb.txt; then
        verdict "$goal" "bifolix $(secs "$a_time"), wc -l $(secs "$b_time"), ratio $ratio (spread
            $spread; goal <= $limit)" "$ratio" "$limit" "$ratio ($spread)"
    else
        not_measured "$goal" "a run failed" "<= $limit"
    fi
    # The LF file stays for the peak memory of the job.
    if [ "${names[k]}" = lf ]; then
        mv gb.txt mem_gb.txt
        mem_copies=$copies
    else
        rm -f gb.txt
    fi
done

# The printers of every kind that peak memory is measured with: each sets BIFOLIX_PRINTER (and
# what it needs) for one run, and cleans up after it.
sink_port=
start_sink() {
    [ -z "$sink_port" ] || return 0
    ./sink > sink.port &
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s sink.port ] && break
        sleep 0.05
    done
    sink_port=$(head -n 1 sink.port)
}
cups_why=
start_cupsd() {
    [ -z "$cupsd_pid" ] || return 0
    if [ "$(id -u)" != 0 ]; then cups_why="cupsd is started as root here"; return 1; fi
    local cupsd tool
    cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
    if [ ! -x "$cupsd" ]; then cups_why="cupsd is not installed"; return 1; fi
    for tool in lpadmin lpstat; do
        command -v $tool > /dev/null || { cups_why="$tool is not installed"; return 1; }
    done
    start_sink
    local dir=$work/cups
    mkdir -p "$dir"/{spool,cache,state,log,ssl,tmp}
    chmod 0755 "$dir" "$dir"/{spool,cache,state,log}
    chmod 1777 "$dir/tmp"
    chmod 0700 "$dir/ssl"
    cat > "$dir/cupsd.conf" << END
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
END
    printf '%s\n' "ServerRoot $dir" "RequestRoot $dir/spool" "CacheDir $dir/cache" \
        "StateDir $dir/state" "TempDir $dir/tmp" "ServerKeychain $dir/ssl" \
        "AccessLog $dir/log/access_log" "ErrorLog $dir/log/error_log" \
        "PageLog $dir/log/page_log" "Printcap $dir/printcap" "ServerBin /usr/lib/cups" \
        > "$dir/cups-files.conf"
    "$cupsd" -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" > "$dir/log/output" 2>&1 &
    cupsd_pid=$!
    local i
    for ((i = 0; i < 200; i++)); do
        lpstat -h "$dir/cups.sock" -r 2> /dev/null | grep -q 'is running' && break
        sleep 0.05
    done
    if ! lpadmin -h "$dir/cups.sock" -p bench -E -v "socket://127.0.0.1:$sink_port" -m raw \
        2> /dev/null; then
        cups_why="the private cupsd took no raw queue ($(tail -n 1 "$dir/log/output"))"
        return 1
    fi
    export CUPS_SERVER=$dir/cups.sock
}
printer_run=0
printer_setup() {  # KIND: sets printer
    printer_run=$((printer_run + 1))
    case $1 in
        device) printer=/dev/null ;;
        file) printer=$work/printed.$printer_run.prn ;;  # a new file each run
        pipe)
            rm -f printer.fifo
            mkfifo printer.fifo
            cat printer.fifo > /dev/null &
            reader_pid=$!
            printer=$work/printer.fifo ;;
        socket) start_sink; printer=socket://127.0.0.1:$sink_port ;;
        cups) start_cupsd || return 1; printer=cups:bench ;;
        rendered) printer=$work/printed.$printer_run.pdf ;;  # a PDF file, a new one each run
    esac
}
printer_done() {  # KIND
    case $1 in
        file | rendered) rm -f "$printer" ;;
        pipe)  # the reader is done unless no job opened the FIFO
            kill "$reader_pid" 2> /dev/null || true
            wait "$reader_pid" 2> /dev/null || true
            rm -f printer.fifo ;;
    esac
}

# peak_on FILE LINES KEYS KIND: the peak of the job (KEYS job or print) on FILE, printing to a
# fresh printer of KIND; sets peak_kb, or `why` and returns 1.
peak_on() {
    printer_setup "$4" || { why=${cups_why:-"this build has no such printer"}; return 1; }
    local status=0
    { count_file "$1" "$2" && BIFOLIX_PRINTER=$printer check_job "$1" "$1.$3.keys" peak; } ||
        status=1
    printer_done "$4"
    return $status
}

# memory_goal NAME SMALL SMALL_LINES BIG BIG_LINES KEYS KIND LIMIT_KB: the peaks of the job (KEYS
# job or print) on both files, printing to a printer of KIND; flat within 256 KiB, and each under
# LIMIT_KB when there is one.
memory_goal() {
    local name=$1 small=$2 small_lines=$3 large=$4 large_lines=$5 keys=$6 kind=$7 limit=${8:-}
    local goal_text="growth <= 256 KiB${limit:+, each < $limit KiB}"
    local small_kb big_kb printer
    if ! peak_on "$small" "$small_lines" "$keys" "$kind"; then
        not_measured "$name" "$why" "$goal_text"
        return
    fi
    small_kb=$peak_kb
    if ! peak_on "$large" "$large_lines" "$keys" "$kind"; then
        not_measured "$name" "$why" "$goal_text"
        return
    fi
    big_kb=$peak_kb
    local growth=$((big_kb - small_kb)) text
    text="$(stat -c %s "$small") bytes $small_kb KiB, $(stat -c %s "$large") bytes $big_kb KiB,
        growth $growth KiB (goal: $goal_text)"
    local figure="$small_kb, $big_kb KiB (+$growth)"
    if [ -n "$limit" ] && { [ "$small_kb" -ge "$limit" ] || [ "$big_kb" -ge "$limit" ]; }; then
        verdict "$name" "$text" "$((small_kb > big_kb ? small_kb : big_kb)) KiB" \
            "$((limit - 1)) KiB" "$figure" "$goal_text"
    else
        verdict "$name" "$text" "$growth KiB" "256 KiB" "$figure" "$goal_text"
    fi
}

if [ $big = 1 ]; then
    mb_cut lf.txt mem_mb.txt
    memory_goal "peak memory, printing off" mem_mb.txt "$cut_lines" mem_gb.txt \
        $((mem_copies * lines)) job device 4096
    rm -f mem_gb.txt
    # Printing one write a byte, a 1 GB file of short lines would take many minutes: these
    # files join 256 lines of lf.txt into one, each cut at 120 bytes first so that a joined line
    # stays within the longest line, so a line is cut at 80 columns and every sheet (about 700
    # of 1 GB) is printed.
    dashes=()
    for ((i = 0; i < 256; i++)); do dashes+=(-); done
    cut -c 1-120 lf.txt | paste -d ' ' "${dashes[@]}" > long.txt
    long_lines=$(wc -l < long.txt)
    gb_copies long.txt long_gb.txt
    mb_cut long.txt long_mb.txt
    echo "files long_mb.txt, long_gb.txt: 256 lines of lf.txt to a line;" \
        "$cut_lines and $((copies * long_lines)) lines"
    for kind in device file pipe socket cups rendered; do
        limit=4096
        [ "$kind" = cups ] || [ "$kind" = rendered ] && limit=
        memory_goal "peak memory, printing on, $kind" long_mb.txt "$cut_lines" long_gb.txt \
            $((copies * long_lines)) print "$kind" $limit
    done
    rm -f long_gb.txt
else
    skip "peak memory, printing off" "$big_why"
    for kind in device file pipe socket cups rendered; do
        skip "peak memory, printing on, $kind" "$big_why"
    done
fi

# ---- Summary ---------------------------------------------------------------------------------

echo "run time: $((SECONDS - began)) s; load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
printf '%-52s %-32s %-30s %s\n' "Measure" "Figure (spread)" "Goal" "Verdict"
for row in "${table[@]}"; do
    IFS='|' read -r name figure goal word <<< "$row"
    printf '%-52s %-32s %-30s %s\n' "$name" "$figure" "$goal" "$word"
done
echo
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
