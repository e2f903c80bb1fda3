#!/usr/bin/env bash
# Records the golden outputs of the analysis library as it is built in the build folder
# ($QUILLMOOR_BUILD_DIR, default build/) into analysis/tests/golden (or the folder given).
# Record from a build of the library whose results are the reference; the golden-output
# test then compares every later build with them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"
out="$(cd "${1:-$root/analysis/tests/golden}" && pwd)"

cmake --build "$build" --target qm_analysis_tests
tests="$(find "$build" -type f -name qm_analysis_tests -perm -u+x | head -n 1)"
QM_ANALYSIS_GOLDEN_RECORD="$out" "$tests" --gtest_filter='GoldenOutputs.*'
