#!/usr/bin/env bash
# Runs the click's tests once with each General MIDI SoundFont Debian ships as
# the system default (default-GM.sf2): TimGM6mb, then FluidR3_GM, or only the
# ones named. Needs a finished build (build/); installs fluid-soundfont-gm when
# missing and puts the default back as it was found.
# Usage: scripts/test-soundfonts.sh [BUILD_DIR [TimGM6mb|FluidR3_GM ...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
fonts=("$@")
[ $# -eq 0 ] && fonts=(TimGM6mb FluidR3_GM)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
readonly link=/usr/share/sounds/sf2/default-GM.sf2
readonly tests='Synth|Builtin|EndToEnd|InputStorm|Click'

was=$(readlink -f "$link")
mode=$(update-alternatives --query default-GM.sf2 | sed -n 's/^Status: //p')
installed=0
if ! dpkg-query -W -f='${Status}' fluid-soundfont-gm 2>/dev/null | grep -q "install ok installed"; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq fluid-soundfont-gm >/dev/null
  installed=1
fi
restore() {
  if [ "$installed" = 1 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq fluid-soundfont-gm >/dev/null
  elif [ "$mode" = auto ]; then
    $SUDO update-alternatives --quiet --auto default-GM.sf2
  else
    $SUDO update-alternatives --quiet --set default-GM.sf2 "$was"
  fi
}
trap restore EXIT

for name in "${fonts[@]}"; do
  font=/usr/share/sounds/sf2/$name.sf2
  $SUDO update-alternatives --quiet --set default-GM.sf2 "$font"
  echo "== the click's tests with $name as the default SoundFont"
  ctest --test-dir "$build" --output-on-failure -j2 -R "$tests"
done
