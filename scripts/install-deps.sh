#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quillmoor Pro needs.
# Safe to run again: packages already present are left alone and apt is only asked when
# something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git mold
  # fuzz targets (libFuzzer with the sanitizers)
  clang libclang-rt-dev
  # JUCE and what its modules link against
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev
  libxext-dev libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  liblilv-dev lv2-dev
  # web view host
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # signal processing and file formats
  libeigen3-dev libkissfft-dev libsoxr-dev libebur128-dev librubberband-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # keychain
  libsecret-1-dev
  # SHA-256 of the atomic writes (hardware-accelerated)
  libssl-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  jackd2 xvfb xauth procps
  # the ALSA JACK plug-in: real ALSA PCMs on a private JACK server for the split device tests
  libasound2-plugins
  python3 python3-numpy python3-scipy sox
  # peak resident memory of the render and playback benchmarks (/usr/bin/time -v)
  time
  # profiles of where a start or a session open spends its time (perf record / report)
  linux-perf
  # load beside a whole test run, to see that its waits hold on a busy machine
  stress-ng
  # memory errors a test run only shows now and then (use after free, overruns)
  valgrind
  # MIDI file fixtures and their reference listings (midi/smf.ts and the import tests).
  python3-mido midicsv
  util-linux xxd
  # a locale that writes numbers with a decimal comma: reading numbers must not follow it
  locales
  aubio-tools ffmpeg
  # outside references of the region jobs: Rubber Band's own tool, a tempo counter, a key detector
  rubberband-cli bpm-tools libqm-dsp-dev
  # sleep and wake tests: a private message bus stands in for the system bus
  dbus
  # online services tests: a keyring on a private bus, test certificates and keys,
  # listening sockets
  gnome-keyring libsecret-tools openssl iproute2
  # the download benchmark measures curl beside the program
  curl
  # end-to-end tests read and resize the program's windows; scripts/screenshot.sh captures one;
  # window tests run a window manager on their private display
  x11-utils xdotool imagemagick openbox
  # the clipboard tests put text on their private display's clipboard from outside the program
  xclip
  # the editor window benchmark's outside reference: an LV2 plug-in's own interface in jalv.gtk3
  jalv
  # plug-in scanning tests check their fixtures and crash records with these
  file binutils libxml2-utils
  # external plug-ins: the scan worker's system calls are traced in a test; lv2ls and lv2info
  # are the outside reference for LV2; Debian's LV2 plug-ins (several in one bundle, several in
  # one binary, URIs of every scheme: also the crash attribution tests' fixtures), and
  # zam-plugins, whose bundles in /usr/lib/vst3 are Debian 12's only VST3 plug-ins (each also
  # an LV2 twin)
  strace lilv-utils
  x42-plugins lsp-plugins-lv2 calf-plugins dragonfly-reverb-lv2 mda-lv2 zam-plugins
)

missing=()

# The web application's toolchain (Vite, TypeScript, Vitest) needs Node.js 18 or newer with
# npm. A Node.js already on the machine (for example a newer one) is used as it is;
# otherwise Debian's nodejs and npm are installed.
node_major=$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\)\..*/\1/p')
if [ -z "$node_major" ] || [ "$node_major" -lt 18 ] || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -E "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  run apt-get update -q
  run apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 locale"
  run sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | run tee -a /etc/locale.gen >/dev/null
  run locale-gen
fi
