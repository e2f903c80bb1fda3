#!/usr/bin/env bash
# How long a second start spends deciding which plug-ins to scan: starts the real program
# twice in a fresh home on a private Xvfb display (the first start scans every installed
# plug-in under the splash, the second finds nothing new), ends each with SIGTERM once its
# start-up profile is written, and prints the second start's "plug-in rescan check" phase
# from that profile (and the first start's). The one argument: how many second starts to
# measure (default 1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"
repeats="${1:-1}"

"$root/scripts/build.sh" --target quillmoor_pro quillmoor_plugin_scanner >/dev/null

work="$(mktemp -d "$build/plugin-rescan-check-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/scripts/private-display.sh"
start_private_display "$work/xvfb.log"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
profiles="$XDG_DATA_HOME/Quillmoor Pro/Diagnostics/profiles"

# The "plug-in rescan check" phase of one start-up profile, as one line.
rescan_check_of() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import json, sys

text = open(sys.argv[1], encoding="utf-8").read()
summary = json.loads(text.split("\n", 1)[1].split("\n\n# Journal", 1)[0])
phase = next(p for p in summary["phases"] if p["name"] == "plug-in rescan check")
print(f"{sys.argv[2]}: plug-in rescan check {phase['durationMs']:.1f} ms (cpu {phase['cpuMs']} ms), {json.dumps(phase['details'])}")
EOF
}

# Starts the program, waits (bounded) until it has written a complete start-up profile of
# its own (the folder keeps only the newest few), prints that profile's rescan check and
# ends the program.
start_once() {
  local what="$1" profile="" before
  before="$(find "$profiles" -maxdepth 1 -name 'app_boot-*.log' 2>/dev/null | sort || true)"
  "$build/bin/Quillmoor Pro" >"$work/start.log" 2>&1 &
  local program=$!
  for _ in $(seq 1 1200); do
    local newest
    newest="$(find "$profiles" -maxdepth 1 -name 'app_boot-*.log' 2>/dev/null | sort | tail -n 1 || true)"
    if [ -n "$newest" ] && ! grep -qxF "$newest" <<<"$before" && grep -qs '^# Journal' "$newest"; then
      profile="$newest"
      break
    fi
    if ! kill -0 "$program" 2>/dev/null; then break; fi
    sleep 0.25
  done
  kill -TERM "$program" 2>/dev/null || true
  for _ in $(seq 1 240); do kill -0 "$program" 2>/dev/null || break; sleep 0.25; done
  kill -KILL "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  if [ -z "$profile" ]; then
    echo "$what: no complete start-up profile was written; the program's output ends:" >&2
    tail -n 40 "$work/start.log" >&2
    exit 1
  fi
  rescan_check_of "$profile" "$what"
}

start_once "first start (everything installed is scanned)"
for i in $(seq 1 "$repeats"); do start_once "second start $i"; done
