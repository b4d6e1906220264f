#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test the program.
# Does nothing for packages already present; uses sudo only when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-svg-dev libgl-dev
  libfluidsynth-dev libjack-jackd2-dev timgm6mb-soundfont
  libasound2-dev libpulse-dev libpipewire-0.3-dev libspa-0.2-dev
  libgtest-dev libgmock-dev
  xvfb xdotool x11-utils imagemagick fonts-liberation
  weston qt6-wayland
  pulseaudio pulseaudio-utils sox
  pipewire pipewire-bin pipewire-pulse wireplumber dbus
  desktop-file-utils appstream
  gtick libsystemd-dev
  libaubio-dev libsndfile1-dev aubio-tools bpm-tools libtag1-dev ffmpeg
  libx11-dev
  ableton-link-dev ableton-link-utils iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# JACK's development files come from JACK 2 (Debian's default JACK): through
# JACK 1's, libfluidsynth-dev would have apt remove an installed jackd2.
# --no-remove makes apt stop rather than take away anything the user has.
$SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
