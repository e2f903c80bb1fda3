#!/usr/bin/env bash
# Makes docs/screenshot.png: Quillmoor Pro on a private Xvfb display with a small demo
# session (three files made by sox, imported through the page's own Import Audio… with the
# file chooser answered by the end-to-end harness), the mixer open, the window captured.
# Run it again whenever the screens change.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLMOOR_BUILD_DIR:-$root/build}"
output="${1:-$root/docs/screenshot.png}"

"$root/scripts/build.sh" --target qm_app_harness

work="$(mktemp -d "$build/screenshot-XXXXXX")"
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot: $*" >&2
  [ -f "$work/harness.log" ] && tail -n 40 "$work/harness.log" >&2
  exit 1
}

# Waits up to $2 seconds for the harness to print a line holding $1.
wait_for() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -qF -- "$1" "$work/harness.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A display of our own.
source "$root/scripts/private-display.sh"
start_private_display "$work/xvfb.log"

# The demo's audio: a pad, a bass line and hats, eight seconds each (four bars at 120 bpm).
audio="$work/audio"
mkdir -p "$audio"
sox -n -r 48000 -c 2 -b 24 "$audio/Pad.wav" synth 8 sine 220 sine 330 tremolo 0.5 70 fade 1 8 2 vol 0.5
sox -n -r 48000 -c 1 -b 24 "$audio/Bass.wav" synth 0.5 sine 55 fade q 0.01 0.5 0.45 vol 0.8 repeat 15
sox -n -r 48000 -c 1 -b 24 "$audio/Hats.wav" synth 0.25 whitenoise highpass 7000 fade q 0.002 0.25 0.22 vol 0.6 repeat 31

# The program in the harness, with folders of its own.
mkdir -p "$work/data" "$work/config" "$work/state" "$work/cache" "$work/run"
chmod 700 "$work/run"
mkfifo -m 600 "$work/control"
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/run" JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=quillmoor-screenshot-no-server \
  "$build/tests/qm_app_harness" --control "$work/control" --scripted-dialogs >"$work/harness.log" 2>&1 &
pids+=($!)

wait_for "[Quillmoor][lifecycle] frontend reported ready" 60 || fail "the page did not report ready"
exec 3>"$work/control"

n=0
# Runs script in the page; prints its answer.
page() {
  n=$((n + 1))
  echo "eval $n $1" >&3
  wait_for "[harness] eval $n " 20 || fail "no answer to: $1"
  grep -F -- "[harness] eval $n " "$work/harness.log" | tail -n 1 | sed "s/.*\[harness\] eval $n //"
}
# A user's action through the helpers of the end-to-end tests; it must succeed.
act() {
  [ "$(page "window.__qmUser.$1")" = "true" ] || fail "could not: $1"
}
# Waits up to $2 seconds until a helper call answers $3.
until_page() {
  for _ in $(seq 1 $(($2 * 10))); do
    [ "$(page "window.__qmUser.$1")" = "$3" ] && return 0
    sleep 0.1
  done
  fail "$1 never answered $3"
}

page "$(tr '\n' ' ' <"$root/app/tests/support/page-user.js")" >/dev/null

act 'click("button", "New session")'
until_page 'exists("application", "Timeline")' 20 true

# File > Import Audio…, the chooser answering the three files.
echo "dialog $((++n)) $audio/Pad.wav	$audio/Bass.wav	$audio/Hats.wav" >&3
wait_for "[harness] dialog-queued $n " 10 || fail "the dialog answer was not taken"
act 'click("menuitem", "File")'
until_page 'exists("menuitem", "Import Audio*")' 5 true
act 'click("menuitem", "Import Audio*")'
until_page 'count("option", "*")' 30 3

# The mixer, with a little mixing done.
act 'click("menuitem", "View")'
until_page 'exists("menuitemcheckbox", "Mixer")' 5 true
act 'click("menuitemcheckbox", "Mixer")'
until_page 'exists("listitem", "Hats strip")' 10 true
act 'slide("slider", "Pan of Hats", 0.35)'
act 'slide("slider", "Pan of Bass", -0.1)'
act 'click("button", "Gain of Pad in dB")'
until_page 'exists("textbox", "Gain of Pad in dB")' 5 true
act 'type("textbox", "Gain of Pad in dB", "-4.5")'

# Time for the waveforms to be read and drawn.
sleep 3
import -window root -resize 1120x -colors 64 -strip -define png:compression-level=9 "PNG8:$output"
echo "screenshot: wrote $output ($(stat -c %s "$output") bytes)"
