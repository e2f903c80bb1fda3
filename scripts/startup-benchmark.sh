#!/usr/bin/env bash
# Measures how long Quillmoor Pro takes to start: the program is started STARTS times (10
# unless --starts says otherwise) on a private Xvfb display with folders of its own, after
# one start that is not counted (it fills the plug-in list and the disk cache). Each start is
# timed from exec to the line "frontend reported ready"; the start-up profile's phases
# (the "[profile] phase end" lines) are collected too. Prints the median, the fastest and the
# slowest start and the spread (slowest minus fastest) of each figure, and the machine's
# load before and after.
#
# With --program, that program is started instead of the build's (nothing is built): a copy
# of an earlier build, for figures before and after a change on the same machine.
#
# With --screens, every start is also watched by scripts/startup-screens.py: the screen is
# read every 50 ms from before exec until two seconds after the page is ready, and a screen
# that is mostly light grey (a window nothing has drawn into) is counted and kept.
#
#   startup-benchmark.sh [--starts N] [--screens] [--program PATH] [--keep]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"
python=/usr/bin/python3

starts=10 screens=0 keep=0 program=""
while [ $# -gt 0 ]; do
  case "$1" in
    --starts) starts="$2"; shift 2 ;;
    --screens) screens=1; shift ;;
    --keep) keep=1; shift ;;
    --program) program="$2"; shift 2 ;;
    *) echo "startup-benchmark.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ -z "$program" ]; then
  "$root/scripts/build.sh" --target quillmoor_pro >/dev/null
  program="$build/bin/Quillmoor Pro"
fi

work="$(mktemp -d "$build/startup-benchmark-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

source "$root/scripts/private-display.sh"
start_private_display "$work/xvfb.log"

home="$work/home"
mkdir -p "$home"/{data,config,state,cache,run}
chmod 700 "$home/run"

# Waits up to $3 seconds until the file $1 holds a line with $2; with a process id as $4,
# gives up as soon as that process has ended.
wait_for_line() {
  for _ in $(seq 1 $(($3 * 100))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null && return 1
    sleep 0.01
  done
  return 1
}

# One start: writes $1/exec (the wall-clock time of exec), $1/out.log and, with --screens,
# $1/screens.log and the kept screens in $1/faults. A start that ends or hangs before its
# start-up is done is reported, left out of the figures (its folder gets a "failed" file)
# and does not stop the run.
one_start() {
  local run="$1" app watcher=""
  mkdir -p "$run/faults"
  if [ "$screens" = 1 ]; then
    "$python" "$root/scripts/startup-screens.py" "$DISPLAY" "$run/stop" "$run/faults" 50 >"$run/screens.log" 2>&1 &
    watcher=$!
    wait_for_line "$run/screens.log" "shot 0 " 30 || { echo "the screen watcher did not start" >&2; exit 1; }
  fi
  echo "$EPOCHREALTIME" >"$run/exec"
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=quillmoor-startup-benchmark-no-server \
    "$program" >"$run/out.log" 2>&1 &
  app=$!
  pids+=("$app")
  if ! wait_for_line "$run/out.log" "[profile] end type=app_boot" 120 "$app"; then
    echo "start $(basename "$run") did not finish its start-up (left out); its last lines:" >&2
    grep -vE "^(Cannot connect|jack server|JackShm)" "$run/out.log" | tail -n 5 >&2
    touch "$run/failed"
  fi
  if [ -n "$watcher" ]; then
    sleep 2
    touch "$run/stop"
    wait "$watcher" || true
  fi
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" || true
}

echo "program: $program"
echo "load before: $(cat /proc/loadavg)"
one_start "$work/warm-up"
for i in $(seq 1 "$starts"); do
  one_start "$work/start-$i"
done
echo "load after:  $(cat /proc/loadavg)"

"$python" - "$work" "$starts" "$screens" <<'EOF'
import os, re, statistics, sys, time

work, starts, screens = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
line_time = re.compile(r"^\[thread [^\]]*\] (\d+):(\d+\.\d+) - (.*)$")
phase_end = re.compile(r'^\[profile\] phase end "([^"]+)" durationMs=([0-9.]+)')

def ms_in_hour(epoch):
    local = time.localtime(epoch)
    return (local.tm_min * 60 + local.tm_sec + (epoch % 1.0)) * 1000.0

figures = {}
def add(name, value):
    figures.setdefault(name, []).append(value)

faults = shots = failed = 0
for i in range(1, starts + 1):
    run = os.path.join(work, f"start-{i}")
    if os.path.exists(os.path.join(run, "failed")):
        failed += 1
        continue
    exec_ms = ms_in_hour(float(open(os.path.join(run, "exec")).read()))
    since_exec = lambda minutes, seconds: (int(minutes) * 60000 + float(seconds) * 1000.0 - exec_ms) % 3600000.0
    for line in open(os.path.join(run, "out.log"), errors="replace"):
        match = line_time.match(line.rstrip("\n"))
        if not match:
            continue
        text = match.group(3)
        if text.startswith("[Quillmoor][lifecycle] starting Quillmoor Pro"):
            add("exec to first log line", since_exec(match.group(1), match.group(2)))
        elif text.startswith("[profile] begin type=app_boot"):
            add("exec to profile begin", since_exec(match.group(1), match.group(2)))
        elif text.startswith('[profile] phase begin "frontend load request"'):
            add("exec to frontend load request", since_exec(match.group(1), match.group(2)))
        elif text == "[Quillmoor][lifecycle] frontend reported ready":
            add("exec to frontend reported ready", since_exec(match.group(1), match.group(2)))
        elif (phase := phase_end.match(text)):
            add(f'phase "{phase.group(1)}"', float(phase.group(2)))
    if screens:
        for line in open(os.path.join(run, "screens.log")):
            if line.startswith("shot "):
                shots += 1
                faults += float(line.rsplit("share=", 1)[1]) >= 0.2

print(f"{starts - failed} starts" + (f" ({failed} left out: they ended or hung before their start-up was done)" if failed else "") + "; milliseconds")
print(f"{'figure':58} {'median':>8} {'fastest':>8} {'slowest':>8} {'spread':>8}")
for name, values in figures.items():
    print(f"{name:58} {statistics.median(values):8.1f} {min(values):8.1f} {max(values):8.1f} {max(values) - min(values):8.1f}"
          + ("" if len(values) == starts - failed else f"   ({len(values)} of {starts - failed} starts)"))
if screens:
    print(f"screens read every 50 ms: {shots}; mostly light grey: {faults}")
EOF

if [ "$screens" = 1 ] && ls "$work"/start-*/faults/*.ppm >/dev/null 2>&1; then
  keep=1
  echo "light-grey screens kept in $work/start-*/faults"
fi
