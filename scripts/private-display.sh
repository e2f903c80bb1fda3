# Sourced by the scripts that need a display of their own.
#
#   start_private_display LOG [SCREEN [XVFB_ARGUMENT...]]
#
# starts Xvfb with one screen of SCREEN (width x height x depth, default the size the tests
# use, 1600x1000x24) and any further Xvfb arguments, writing its output to LOG; exports
# DISPLAY and adds the server to the caller's `pids` array. The server picks its own display
# number (-displayfd) and reports it once it accepts connections, so runs that start at the
# same moment never take one number; a server that does not come up within 120 s (only a hang
# takes that long, however loaded the machine) ends the caller with an error, early enough
# for a test waiting on it to read why.
start_private_display() {
  local log="$1" screen="${2:-1600x1000x24}"
  shift $(($# < 2 ? $# : 2))
  local ready display=""
  ready="$(dirname "$log")/display-ready.$BASHPID"
  rm -f "$ready"
  mkfifo -m 600 "$ready"

  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp "$@" 3>"$ready" >"$log" 2>&1 &
  pids+=($!)

  read -r -t 120 display <"$ready" || true
  rm -f "$ready"
  if [ -z "$display" ]; then
    echo "Xvfb did not start within 120 s (see $log)" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

# start_window_manager LOG MANAGER starts MANAGER ("openbox") on $DISPLAY, adds it to the
# caller's `pids` array and waits until it owns the screen (at most 120 s: on a loaded machine
# a manager can take a while to start). A manager that ends before it owns the screen is
# started again, twice at most; what it said is in LOG.
start_window_manager() {
  local log="$1" manager="$2" pid="" starts=0
  if ! command -v "$manager" >/dev/null 2>&1; then
    echo "private display: the window manager $manager is not installed (scripts/install-deps.sh installs it)" >&2
    return 1
  fi
  # The manager is up once it owns the screen's selection.
  for _ in $(seq 1 1200); do
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      if [ "$starts" -ge 3 ]; then
        echo "private display: $manager ended $starts times before it took the screen" >&2
        return 1
      fi
      [ "$starts" -gt 0 ] && echo "private display: $manager ended before it took the screen; starting it again" >>"$log"
      "$manager" >>"$log" 2>&1 &
      pid=$!
      pids+=("$pid")
      starts=$((starts + 1))
    fi
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "private display: $manager did not take the screen within 120 s" >&2
  return 1
}

# Run: private-display.sh [--size WxH] [--dpi N] [--window-manager openbox] starts the same,
# prints "DISPLAY=:N" on a line of its own once the display is ready and keeps it until it
# is terminated (as the end-to-end harness does for a display of its own size).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  size=1600x1000 dpi=96 manager=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --size) size="$2"; shift 2 ;;
      --dpi) dpi="$2"; shift 2 ;;
      --window-manager) manager="$2"; shift 2 ;;
      *) echo "private-display.sh: unknown option $1" >&2; exit 2 ;;
    esac
  done
  pids=()
  folder="$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/private-display-XXXXXX")"
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$folder"' EXIT
  trap 'exit 0' TERM INT
  if ! start_private_display "$folder/xvfb.log" "${size}x24" -dpi "$dpi" || { [ -n "$manager" ] && ! start_window_manager "$folder/xvfb.log" "$manager"; }; then
    cat "$folder/xvfb.log" >&2 || true
    exit 1
  fi
  echo "DISPLAY=$DISPLAY"
  # Kept until terminated; the display goes with this script.
  while true; do sleep 3600 & wait $! || true; done
fi
