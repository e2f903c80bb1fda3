# Sourced by the scripts that need a display of their own.
#
#   start_private_display LOG [SCREEN [XVFB_ARGUMENT...]]
#
# starts Xvfb with one screen of SCREEN (width x height x depth, default the size the tests
# use, 1600x1000x24) and any further Xvfb arguments, writing its output to LOG; exports
# DISPLAY and adds the server to the caller's `pids` array. The server picks its own display
# number (-displayfd) and reports it once it accepts connections, so runs that start at the
# same moment never take one number; a server that does not come up within 60 s ends the
# caller with an error.
start_private_display() {
  local log="$1" screen="${2:-1600x1000x24}"
  shift $(($# < 2 ? $# : 2))
  local ready display=""
  ready="$(dirname "$log")/display-ready.$BASHPID"
  rm -f "$ready"
  mkfifo -m 600 "$ready"

  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp "$@" 3>"$ready" >"$log" 2>&1 &
  pids+=($!)

  read -r -t 60 display <"$ready" || true
  rm -f "$ready"
  if [ -z "$display" ]; then
    echo "Xvfb did not start (see $log)" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
