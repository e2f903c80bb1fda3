#!/usr/bin/env bash
# Records the scheduler's view of the web view's bridge round trips and says where the slow
# ones spent their time (scripts/bridge-hops.py): runs qm_webview_benchmarks' round trips
# (bridgeRoundTrips by default, or the bare WebKit reference with --bare) under
# `perf sched record` on a private Xvfb display. Needs root or perf_event_paranoid <= 1.
#   scripts/bridge-hops.sh [--bare] [--cpus LIST]   (LIST: the CPUs to run on, default all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"
filter='bridgeRoundTrips/1000/1024/1'
cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bare) filter='bareWebViewRoundTrips'; shift ;;
    --cpus) cpus="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/build.sh" --target qm_webview_benchmarks

work="$(mktemp -d "$build/bridge-hops-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/scripts/private-display.sh"
start_private_display "$work/xvfb.log"

echo "load before: $(cat /proc/loadavg)"
run=("$build/benchmarks/qm_webview_benchmarks" "--benchmark_filter=$filter")
[ -n "$cpus" ] && run=(taskset -c "$cpus" "${run[@]}")
perf sched record ${cpus:+-C "$cpus"} -o "$work/sched.data" -- "${run[@]}" 2>&1 | grep -v '^\[Quillmoor\]'
echo "load after: $(cat /proc/loadavg)"
perf sched timehist -w -i "$work/sched.data" >"$work/timehist.txt" 2>/dev/null
/usr/bin/python3 "$root/scripts/bridge-hops.py" "$work/timehist.txt" qm_webview_benchmarks
