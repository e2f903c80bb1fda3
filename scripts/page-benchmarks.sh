#!/usr/bin/env bash
# Measures the web application in the program's own web view (frame times of the timeline
# scrolled and zoomed, meter strips, region-list deltas, the main bundle's size): builds
# qm_webui_benchmarks and runs it on a private Xvfb display. Extra arguments go to the
# benchmark program (for example --benchmark_filter=Timeline).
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

# A display of our own: the first free number from 90 up, the size the tests use.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

"$build/benchmarks/qm_webui_benchmarks" "$@"
