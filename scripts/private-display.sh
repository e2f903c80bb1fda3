# Sourced by the scripts that need a display of their own. start_private_display LOG starts
# Xvfb on the first free display number from 90 up (the size the tests use), exports
# DISPLAY, adds the server to the caller's `pids` array and waits, bounded, for its socket.
start_private_display() {
  local log="$1" display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >"$log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
}
