#!/usr/bin/env bash
# Makes the Debian package from a finished build (build/), installs it with
# apt-get as a user would, runs the installed program (--version, and
# --analyze on a click track made here), and removes the package again.
# Usage: scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

rm -f "$build"/mossgate-bpm-checker_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/mossgate-bpm-checker_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends

work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq mossgate-bpm-checker >/dev/null 2>&1 || true
}
trap cleanup EXIT

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >/dev/null
installed=/usr/bin/mossgate-bpm-checker
[ -x "$installed" ] || { echo "FAIL: $installed not installed"; exit 1; }
# Reading its settings makes the program's folder, as the classic registry
# calls make a key: in the check's own folder, not this machine's home.
export XDG_CONFIG_HOME="$work/config"
version=$(env -u DISPLAY "$installed" --version)
echo "$version"
[[ "$version" == "mossgate-bpm-checker "* ]] || { echo "FAIL: --version printed '$version'"; exit 1; }

# 30 s of a click every half second: 120 BPM.
sox -q -n -r 44100 -c 1 "$work/clicks.wav" synth 0.005 sine 2000 pad 0 0.495 repeat 59
line=$(env -u DISPLAY "$installed" --analyze "$work/clicks.wav")
echo "$line"
bpm=$(sed -n 's/.*: \([0-9.]*\) BPM.*/\1/p' <<<"$line")
awk -v b="$bpm" 'BEGIN { exit !(b > 119.9 && b < 120.1) }' || { echo "FAIL: --analyze found '$bpm' BPM, not 120"; exit 1; }

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq mossgate-bpm-checker >/dev/null
[ ! -e "$installed" ] || { echo "FAIL: $installed left after removal"; exit 1; }
echo "package installs, runs and removes cleanly"
