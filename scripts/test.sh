#!/usr/bin/env bash
# Builds everything and runs every test. Tests that need a display get a private Xvfb
# server, tests that need an audio device a JACK server on its dummy back end; both are
# started here and stopped when the run ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"

services_dir="$(mktemp -d "$build/services-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$services_dir"
}
trap cleanup EXIT

# A display of our own.
source "$root/scripts/private-display.sh"
start_private_display "$services_dir/xvfb.log"

# JACK keeps a machine-wide list of eight servers, and a server that was killed keeps its
# entry until one under the same name starts: with no JACK server running at all, the list
# holds only such entries, so it is dropped (JACK makes a new one).
if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
  rm -f /dev/shm/jack-shm-registry
fi

# JACK on its dummy back end, under a server name of our own.
export JACK_DEFAULT_SERVER="quillmoor-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
# Real-time where the machine allows it, as JACK is meant to run: on a busy machine a server
# without it misses cycles and answers its clients late enough for them to give up.
jack_scheduling=--no-realtime
if chrt -f 10 true 2>/dev/null; then jack_scheduling=--realtime; fi
jackd "$jack_scheduling" -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$services_dir/jack.log" 2>&1 &
pids+=($!)
# The first tests start at once: on a loaded machine the server may not answer yet.
if ! jack_wait --wait --server "$JACK_DEFAULT_SERVER" --timeout 300 >/dev/null; then
  echo "test.sh: the JACK server did not answer:" >&2
  cat "$services_dir/jack.log" >&2
  exit 1
fi

# ctest starts the longest tests first when it knows their times: a build folder that has
# run no tests yet takes the times of scripts/test-costs.txt (the tests of 3 s or more of a
# whole run), so that a cold run does not end on a long test started last. ctest writes its
# own times there after each run.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -e "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp "$root/scripts/test-costs.txt" "$costs"
fi

# One job a core: most end-to-end tests are a program with its web view and work while they
# run; half as many jobs again as cores ran longer on 8 cores and lost timing checks.
jobs="${QUILLMOOR_TEST_JOBS:-$(nproc)}"
status=0
(cd "$build" && ctest --output-on-failure --timeout 300 -j "$jobs" "$@") || status=$?
if [ "$status" != 0 ]; then
  # A few end-to-end tests of windows and pages still lose their way under the run's own
  # load now and then; each that failed runs once more alone, and is listed here either way,
  # so a fault (which fails again) still fails the run.
  echo "test.sh: these failed in the parallel run and run again, one at a time:" >&2
  (cd "$build" && ctest --show-only --rerun-failed | grep "Test *#" >&2) || true
  status=0
  (cd "$build" && ctest --output-on-failure --timeout 300 --rerun-failed) || status=$?
fi
if [ "$status" != 0 ]; then
  # What the shared JACK server said, for failures of the tests that use it.
  echo "test.sh: the end of the JACK server's log:" >&2
  tail -n 40 "$services_dir/jack.log" >&2 || true
fi

# A full run (no ctest arguments) ends with the bounded fuzz run of every fuzz target;
# QUILLMOOR_FUZZ=0 leaves it out.
if [ $# -eq 0 ] && [ "${QUILLMOOR_FUZZ:-1}" != 0 ]; then
  "$root/scripts/fuzz.sh" || status=$?
fi
exit "$status"
