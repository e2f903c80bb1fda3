#!/usr/bin/env bash
# Builds the engine library, JUCE and the engine's live tests with ThreadSanitizer into
# ./build-tsan (or $QUILLMOOR_TSAN_BUILD_DIR) and runs the live tests on the pumped device,
# then the FX Designer's run of chains handed to a render thread that never stops, then the
# separate input and output device's tests (its ALSA I/O threads over the ALSA JACK plug-in,
# whose libraries are not built with the sanitizer: scripts/tsan-alsa-plugins.supp).
# The JACK tests are left out by default: the framework's JACK device writes its active
# channel set while JACK's process thread reads it when a device opens, which stops the run.
# Extra arguments go to ctest (they replace the default exclusion).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_TSAN_BUILD_DIR:-$root/build-tsan}"

"$root/scripts/install-deps.sh"

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMOOR_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
fi
cmake --build "$build" --target qm_audioengine_live_tests qm_fxdesigner_tests qm_devices_tests

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="quillmoor-tsan-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$build/jack.log" 2>&1 &
pids+=($!)
jack_wait --wait --server "$JACK_DEFAULT_SERVER" --timeout 300 >/dev/null || { cat "$build/jack.log" >&2; exit 1; }

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
cd "$build"
if [ $# -eq 0 ]; then set -- -E JackDevice; fi
ctest --output-on-failure --timeout 600 -j "${QUILLMOOR_TEST_JOBS:-2}" -L qm_audioengine_live_tests "$@"
ctest --output-on-failure --timeout 600 -R '^FxDesignerRealTime\.'
TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$root/scripts/tsan-alsa-plugins.supp" \
  ctest --output-on-failure --timeout 600 -R '^SplitDevice'
