#!/usr/bin/env bash
# Builds every fuzz target with clang (into $QUILLMOOR_BUILD_DIR/fuzz, default build/fuzz),
# linked with the libraries of the main build, and runs them all within one fixed total
# time (QUILLMOOR_FUZZ_SECONDS, default 60), split evenly: each first replays its corpus
# whole, then fuzzes from it. The targets run side by side, one per CPU this script may use
# (QUILLMOOR_FUZZ_JOBS to choose), each for its own share of the seconds, so more CPUs
# finish sooner without any target fuzzing less. Prints each target's run count; fails when
# a target finds a fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
main_build="$(realpath -m "${QUILLMOOR_BUILD_DIR:-$root/build}")"
build="$main_build/fuzz"
total_seconds="${QUILLMOOR_FUZZ_SECONDS:-60}"

# The fuzz targets link the libraries of the main build (nothing to do when it is up to
# date); only their own sources are compiled again, with clang and the checks.
"$root/scripts/build.sh"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
if [ ! -f "$build/build.ninja" ] ||
   ! grep -qxF "QUILLMOOR_PREBUILT_LIBRARIES:PATH=$main_build" "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMOOR_BUILD_TESTS=OFF -DQUILLMOOR_BUILD_BENCHMARKS=OFF \
    -DQUILLMOOR_PREBUILT_LIBRARIES:PATH="$main_build" >/dev/null
fi
cmake --build "$build" --target qm_fuzzers

mapfile -t fuzzers < <(grep -v '^$' "$build/fuzzers.txt")
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets"
  exit 0
fi
share=$(( total_seconds / ${#fuzzers[@]} ))
[ "$share" -ge 1 ] || share=1

# One target: its corpus replay counts against its share; the rest is fuzzing. Its summary
# line goes to "$work/summary" (and its log's end too when it failed).
fuzz_one() {
  local name="$1" corpus="$2" max_len="$3"
  # New inputs, crash files and the target's own files stay in the build tree.
  local work="$build/fuzz-work/$name"
  mkdir -p "$work/inputs" "$work/home/cache" "$work/home/config" "$work/home/data" "$work/home/state"
  local log="$work/last-run.log"
  if ! (cd "$work" &&
        export HOME="$work/home" XDG_CACHE_HOME="$work/home/cache" XDG_CONFIG_HOME="$work/home/config" \
               XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state" \
               ASAN_OPTIONS=detect_leaks=0 &&
        started=$SECONDS &&
        "$build/fuzzers/$name" -runs=1 -artifact_prefix="$work/" "$corpus"/* &&
        remaining=$(( share - (SECONDS - started) )) &&
        "$build/fuzzers/$name" -max_total_time="$(( remaining > 1 ? remaining : 1 ))" -max_len="${max_len:-4096}" -timeout=10 \
                               -print_final_stats=1 -artifact_prefix="$work/" "$work/inputs" "$corpus") >"$log" 2>&1; then
    { tail -n 40 "$log"; echo "fuzz $name: FAILED (log: $log)"; } >"$work/summary"
    return 1
  fi
  local runs
  runs="$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -n 1 || true)"
  echo "fuzz $name: ${runs:-done} (its share of ${total_seconds} s: corpus of $(ls "$corpus" | wc -l) entries replayed, then fuzzed)" >"$work/summary"
}

jobs="${QUILLMOOR_FUZZ_JOBS:-$(nproc)}"
[ "$jobs" -ge 1 ] || jobs=1
status=0
running=0
names=()
for entry in "${fuzzers[@]}"; do
  IFS='|' read -r name corpus max_len <<< "$entry"
  names+=("$name")
  rm -f "$build/fuzz-work/$name/summary"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$(( running - 1 ))
  fi
  fuzz_one "$name" "$corpus" "$max_len" &
  running=$(( running + 1 ))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$(( running - 1 ))
done
# The summaries in the list's order, whichever target finished first.
for name in "${names[@]}"; do
  cat "$build/fuzz-work/$name/summary" 2>/dev/null || { echo "fuzz $name: FAILED (no summary)"; status=1; }
done
exit "$status"
