#!/bin/sh
# Long-run soak in stream mode: one file of SHEETS sheets shown and printed, Return fed at
# every prompt, the printer a pseudo-terminal drained by a reader (or /dev/null). Prints the
# peak memory (VmHWM) and the open descriptors after the first sheet and at the end.
#
#   bench/soak.sh [program]      program defaults to build/bifolix
#   SHEETS=10000 PRINTER=pty|null bench/soak.sh build/bifolix
set -eu

program=${1:-build/bifolix}
sheets=${SHEETS:-10000}
printer=${PRINTER:-pty}
[ -x "$program" ] || { echo "soak: no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

work=$(mktemp -d /tmp/bifolix-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# 160 lines a sheet, CR LF line ends.
awk -v n=$((sheets * 160)) 'BEGIN { for (i = 1; i <= n; i++) printf "soak line %08d\r\n", i }' \
    > "$work/soak.txt"

python3 - "$program" "$work" "$sheets" "$printer" <<'PY'
import os, sys, subprocess, threading, time, tty

program, work, sheets, printer_kind = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

printed = [0]
if printer_kind == "pty":
    master, slave = os.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    def drain():
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:
                return
            if not chunk:
                return
            printed[0] += len(chunk)
    threading.Thread(target=drain, daemon=True).start()
else:
    device = "/dev/null"

env = dict(os.environ, BIFOLIX_PRINTER=device, BIFOLIX_PRINTER_TIMEOUT="30")
proc = subprocess.Popen([program, "--keys"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, cwd=work, env=env, bufsize=0)

def sample():
    status = {}
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    fds = sorted(os.listdir(f"/proc/{proc.pid}/fd"), key=int)
    targets = [os.readlink(f"/proc/{proc.pid}/fd/{fd}") for fd in fds]
    return status["VmHWM"], status["VmRSS"], len(fds), targets

def send(keys):
    proc.stdin.write(keys)
    proc.stdin.flush()

prompt, end, menu = b" Premi Return per pagina n.", b" Fine del file ", b" Scegli il Comando "
tail = b""
seen_prompts = 0
# Between the two ends, to tell growth at the start from growth that goes on.
checkpoints = {n: None for n in (2, 10, 100, 1000) if n < sheets}
first = last = None
started = time.monotonic()
send(b"6\n\nsoak.txt\n")
state = "sheets"
while True:
    chunk = proc.stdout.read(1 << 16)
    if not chunk:
        break
    data = tail + chunk
    count = 0
    if state == "sheets":
        # Each prompt ends its chunk of output: the program then waits for the reply.
        count = data.count(prompt)
        for _ in range(count):
            seen_prompts += 1
            if seen_prompts == 1:
                first = sample()
            if seen_prompts in checkpoints:
                checkpoints[seen_prompts] = sample()
            send(b"\n")
        if end in data:
            state = "end"
    if state == "end" and data.rfind(menu) > data.rfind(end):
        last = sample()
        send(b"0\n")
        state = "done"
    # Too short to hold a whole prompt, long enough to join one split across reads.
    tail = data[-(len(prompt) - 1):]
proc.wait()
elapsed = time.monotonic() - started
while printer_kind == "pty":  # let the reader take what is still in the pty
    before = printed[0]
    time.sleep(0.2)
    if printed[0] == before:
        break

print(f"sheets shown: {seen_prompts + 1} (prompts answered: {seen_prompts}), exit status {proc.returncode}")
print(f"printer: {device}, bytes received: {printed[0] if printer_kind == 'pty' else 'not counted (/dev/null)'}"
      f" (expected {sheets * (2 + 80 * 162 + 1)})")
print(f"elapsed: {elapsed:.1f} s")
points = [("after the first sheet", first)]
points += [(f"after sheet {n}", s) for n, s in checkpoints.items()]
points += [("at the end", last)]
for name, s in points:
    if s is None:
        print(f"{name}: not sampled")
        continue
    print(f"{name}: VmHWM {s[0]}, VmRSS {s[1]}, open fds {s[2]}: {' '.join(s[3])}")
ok = first is not None and last is not None and first[0] == last[0] and first[2] == last[2]
if first is not None and last is not None:
    kb = lambda s: int(s[0].split()[0])
    print(f"VmHWM after the first sheet {kb(first)} kB, at the end {kb(last)} kB "
          f"({kb(last) - kb(first):+d} kB); open fds {first[2]} and {last[2]}")
    second = checkpoints.get(2)
    if second is not None:
        print(f"from sheet 2 to the end: {kb(last) - kb(second):+d} kB")
print("peak memory and descriptors unchanged" if ok else "CHANGED")
sys.exit(0 if ok and proc.returncode == 0 else 1)
PY
