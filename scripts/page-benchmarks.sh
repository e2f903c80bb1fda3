#!/usr/bin/env bash
# Measures the web application in the program's own web view (frame times of the timeline
# scrolled and zoomed, the playing arrange view, meter strips, region-list deltas, lane edits,
# a write pass during playback, bridge calls to the program and in the ten seconds after its
# start, the main bundle's size): builds qm_webui_benchmarks and runs it on a private Xvfb
# display with a private JACK dummy server. Extra arguments go to the benchmark program (for
# example --benchmark_filter=Timeline); QUILLMOOR_TOUCH_WRITE_SECONDS shortens the 60 s
# Touch write pass.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target qm_webui_benchmarks

work="$(mktemp -d "$build/page-benchmarks-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$build/benchmarks/page-benchmark-homes"
}
trap cleanup EXIT

# A display of our own.
source "$root/scripts/private-display.sh"
start_private_display "$work/xvfb.log"

# A JACK server of our own for the runs against the playing program.
export JACK_DEFAULT_SERVER="quillmoor-page-bench-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jack.log" 2>&1 &
pids+=($!)
jack_wait --wait --server "$JACK_DEFAULT_SERVER" --timeout 60 >/dev/null || { cat "$work/jack.log"; exit 1; }

"$build/benchmarks/qm_webui_benchmarks" "$@"
