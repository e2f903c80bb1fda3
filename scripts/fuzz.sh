#!/usr/bin/env bash
# Builds every fuzz target with clang (into $QUILLMOOR_BUILD_DIR/fuzz, default build/fuzz),
# linked with the libraries of the main build, and runs them all within one fixed total
# time (QUILLMOOR_FUZZ_SECONDS, default 60), split evenly: each first replays its corpus
# whole, then fuzzes from it. Prints each target's run count; fails when a target finds a
# fault.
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

status=0
for entry in "${fuzzers[@]}"; do
  IFS='|' read -r name corpus max_len <<< "$entry"
  # New inputs, crash files and the target's own files stay in the build tree.
  work="$build/fuzz-work/$name"
  mkdir -p "$work/inputs" "$work/home/cache" "$work/home/config" "$work/home/data" "$work/home/state"
  log="$work/last-run.log"

  # The corpus replay counts against the target's share; the rest is fuzzing.
  if ! (cd "$work" &&
        export HOME="$work/home" XDG_CACHE_HOME="$work/home/cache" XDG_CONFIG_HOME="$work/home/config" \
               XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state" \
               ASAN_OPTIONS=detect_leaks=0 &&
        started=$SECONDS &&
        "$build/fuzzers/$name" -runs=1 -artifact_prefix="$work/" "$corpus"/* &&
        remaining=$(( share - (SECONDS - started) )) &&
        "$build/fuzzers/$name" -max_total_time="$(( remaining > 1 ? remaining : 1 ))" -max_len="${max_len:-4096}" -timeout=10 \
                               -print_final_stats=1 -artifact_prefix="$work/" "$work/inputs" "$corpus") >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz $name: FAILED (log: $log)"
    status=1
    continue
  fi

  runs="$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -n 1 || true)"
  echo "fuzz $name: ${runs:-done} (its share of ${total_seconds} s: corpus of $(ls "$corpus" | wc -l) entries replayed, then fuzzed)"
done
exit "$status"
