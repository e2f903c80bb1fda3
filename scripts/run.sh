#!/usr/bin/env bash
# Builds Quillmoor Pro and starts it. Arguments are passed to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh" --target quillmoor_pro
exec "$build/bin/Quillmoor Pro" "$@"
