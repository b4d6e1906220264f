#!/usr/bin/env bash
# Builds a corpus of real recordings with a known tempo into DIR, from Debian 12
# packages only: LMMS's loops (cut to whole bars, so BPM = beats * 60 / duration)
# and Hydrogen's demo songs (each carries its tempo; rendered by h2cli with the
# real drum kits, with the song's own humanize and with humanize off).
# Nothing is installed: packages are fetched with `apt-get download` and
# unpacked with `dpkg-deb -x` under DIR. Needs apt-get, dpkg-deb, sox, aubio
# (its onset detector only, for the grid check) and python3.
#
#   bench/real_corpus.sh DIR
#
# Writes DIR/tracks/*.wav (44.1 kHz) and DIR/corpus.tsv.
set -euo pipefail

DIR=${1:?usage: real_corpus.sh DIR}
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
DEBS=$DIR/debs
ROOT=$DIR/root
TRACKS=$DIR/tracks
WORK=$DIR/work
mkdir -p "$DEBS" "$ROOT" "$TRACKS" "$WORK"

# Sample and song packages, then the libraries h2cli needs that a plain
# Debian 12 with Qt 6 does not have (unpacked beside it, found through
# LD_LIBRARY_PATH).
PKGS="lmms-common hydrogen hydrogen-data hydrogen-drumkits
      liblo7 libportaudio2 libportmidi0 libqt5core5a libqt5gui5 libqt5network5
      libqt5widgets5 libqt5svg5 libqt5xml5 libqt5xmlpatterns5 libqt5dbus5"

cd "$DEBS"
for p in $PKGS; do
    ls "${p}"_*.deb >/dev/null 2>&1 || apt-get download "$p"
done
for f in "$DEBS"/*.deb; do
    stamp=$ROOT/.$(basename "$f").done
    [[ -e $stamp ]] || { dpkg-deb -x "$f" "$ROOT"; touch "$stamp"; }
done
cd "$DIR"

LMMS=$ROOT/usr/share/lmms/samples
H2DATA=$ROOT/usr/share/hydrogen/data
pkgver() { dpkg-deb -f "$(ls "$DEBS/$1"_*.deb | head -1)" Version; }
LMMS_VER="lmms-common $(pkgver lmms-common)"
H2_VER="hydrogen-data $(pkgver hydrogen-data) + hydrogen $(pkgver hydrogen)"
H2KIT_VER="hydrogen-drumkits $(pkgver hydrogen-drumkits) + hydrogen $(pkgver hydrogen)"

TSV=$DIR/corpus.tsv
printf 'file\tbpm\tsource\tsource_file\tderivation\tkind\tgrid_bpm\tgrid_rms_ms\n' > "$TSV"

# The grid check: onsets (aubio onset) of the track, each put on the nearest
# sixteenth of the stated tempo counted from the first onset, and a
# least-squares line through them: its BPM should equal the stated one, and
# the residual says how tightly the onsets sit on that grid.
grid_check() { # FILE BPM -> "grid_bpm rms_ms"
    aubio onset -i "$1" 2>/dev/null | python3 -c '
import sys
bpm = float(sys.argv[1]); p = 60.0 / bpm / 4
t = [float(l.split()[0]) for l in sys.stdin if l.strip()]
if len(t) < 8: print("nan\tnan"); sys.exit()
t0 = t[0]; k = [round((x - t0) / p) for x in t]
n = len(t); mk = sum(k) / n; mt = sum(t) / n
sxx = sum((a - mk) ** 2 for a in k); sxy = sum((a - mk) * (b - mt) for a, b in zip(k, t))
b = sxy / sxx; a = mt - b * mk
rms = (sum((y - a - b * x) ** 2 for x, y in zip(k, t)) / n) ** 0.5
print("%.3f\t%.1f" % (60.0 / b / 4, rms * 1000))' "$2"
}

add_row() { # FILE BPM SOURCE SOURCE_FILE DERIVATION KIND
    local g
    g=$(grid_check "$TRACKS/$1" "$2")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$g" >> "$TSV"
}

# Loops. Columns: file under samples/, beats in the loop (4/4), kind, why
# that many beats. Left out, with the reason:
#  beats/break01, beats/break03 (1.44 s): eight even hits, either one bar of
#    eighths at 166.7 or half a bar of sixteenths at 83.4; both are DJ tempos.
#  beats/rave_hihat*, rave_snare01, bassloops/rave_bass*: single parts; their
#    lengths differ from rave_kick01's by up to 0.2 %, so they can't be mixed.
#  Three more were left out after a first run, because the onsets inside the
#  loop do not fit its length (a scan of grid tempos over the first 8 s of the
#  tiled loop, onsets by aubio onset):
#  beats/jungle01 (2.780 s): its eighths are 0.179 s apart (about 167.3), so
#    the loop is 15.5 eighths long; tiled, it hiccups once a loop and no one
#    tempo is right (167.3 inside, 172.67 from the length).
#  bassloops/techno_bass01 (1.628 s): eighths 0.213 s apart (about 141),
#    the loop 7.65 of them long.
#  bassloops/techno_synth02 (3.836 s): sixteenths 0.1066 s apart, so 9 beats
#    (140.77), not 8 (125.13): not whole bars of 4/4.
LOOPS="
beats/909beat01.ogg       8 house      2 bars; kick on every 0.49 s
beats/break02.ogg         4 breakbeat  1 bar of eighths (0.215 s apart); 69.8 (half a bar) would be no DJ tempo for a break
beats/electro_beat01.ogg  8 electro    2 bars at 120.000; 1 bar would be 60
beats/electro_beat02.ogg  4 electro    1 bar (44096 samples: 4 short of 120.000, so 120.011)
beats/house_loop01.ogg    4 house      1 bar of eighths (0.213 s apart)
beats/rave_kick01.ogg     8 hardcore   2 bars; the kick on every 0.332 s
bassloops/tb303_01.ogg    8 acid       2 bars; bass line only, no drums
bassloops/techno_bass02.ogg 4 techno   1 bar; bass only
bassloops/briff01.ogg     4 techno     1 bar of sixteenths (0.108 s apart); bass only
bassloops/techno_synth01.ogg 8 techno  2 bars; synth only
bassloops/techno_synth03.ogg 8 techno  2 bars; synth only
bassloops/techno_synth04.ogg 16 techno 4 bars at 140.000; synth only
latin/latin_brass01.ogg   4 latin      1 bar; brass only
latin/latin_guitar01.ogg  8 latin      2 bars; guitar only; same 125.86 as latin_brass01 (1 bar)
latin/latin_guitar02.ogg  8 latin      2 bars; guitar only
latin/latin_guitar03.ogg  16 latin     4 bars (eighths 0.25 s apart); 8 beats would be 59.7
"

# Tracks that also get the noisy, low-passed and sped-up variants.
VARIANTS="909beat01 break02 house_loop01 electro_beat01 rave_kick01 tb303_01 TR808kit-demo GM_kit_demo2 tutorial_georgyporgy"

while read -r rel beats kind why; do
    [[ -z $rel ]] && continue
    src=$LMMS/$rel
    name=$(basename "$rel" .ogg)
    samples=$(soxi -s "$src"); rate=$(soxi -r "$src")
    bpm=$(python3 -c "print('%.3f' % ($beats * 60.0 * $rate / $samples))")
    dur=$(python3 -c "print($samples / $rate)")
    rep=$(python3 -c "import math; print(max(0, math.ceil(60.0 / $dur) - 1))")
    out=loop_${name}.wav
    sox "$src" -b 16 "$TRACKS/$out" rate -v 44100 repeat "$rep"
    add_row "$out" "$bpm" "$LMMS_VER" "/usr/share/lmms/samples/$rel" \
        "$beats beats in $samples samples at $rate Hz, tiled to $((rep + 1)) loops; $why" "$kind"
done <<< "$LOOPS"

# Hydrogen's songs: tempo from <bpm> (no tempo changes: the BPM time line is
# empty), every pattern 192 ticks in 4/4, i.e. one bar. h2cli reads the data
# from the user folder, so HOME points at a folder whose .hydrogen/data is the
# unpacked one; it renders through its own export, no audio device needed.
H2HOME=$WORK/h2home
mkdir -p "$H2HOME/.hydrogen"
ln -sfn "$H2DATA" "$H2HOME/.hydrogen/data"
h2render() { # SONG OUT
    HOME=$H2HOME LD_LIBRARY_PATH=$ROOT/usr/lib/x86_64-linux-gnu \
        timeout 300 "$ROOT/usr/bin/h2cli" -s "$1" -o "$2" -r 44100 -b 16 \
        > "$WORK/h2cli.log" 2>&1 < /dev/null || true
    [[ -s $2 ]]
}
audible() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ {exit !($3 > 0.01)}'; }
for song in "$H2DATA"/demo_songs/*.h2song "$H2DATA"/drumkits/*/*.h2song; do
    name=$(basename "$song" .h2song)
    bpm=$(grep -o '<bpm>[^<]*' "$song" | head -1 | cut -d'>' -f2)
    kit=$(grep -o '<drumkit>[^<]*' "$song" | head -1 | cut -d'>' -f2)
    ht=$(grep -o '<humanize_time>[^<]*' "$song" | cut -d'>' -f2)
    hv=$(grep -o '<humanize_velocity>[^<]*' "$song" | cut -d'>' -f2)
    sw=$(grep -o '<swing_factor>[^<]*' "$song" | cut -d'>' -f2)
    case $song in */drumkits/*) ver=$H2KIT_VER ;; *) ver=$H2_VER ;; esac
    rel=${song#"$ROOT"}
    out=h2_${name}.wav
    if h2render "$song" "$WORK/$out" && audible "$WORK/$out"; then
        sox "$WORK/$out" -b 16 "$TRACKS/$out" rate -v 44100
        add_row "$out" "$bpm" "$ver" "$rel" \
            "song <bpm>$bpm, kit $kit, rendered by h2cli as written (humanize time $ht, velocity $hv, swing $sw)" "drums"
    else
        # ColomboAcousticDrumkit's demo renders as silence here (its kit's
        # samples are not found from the song); such a render is left out.
        echo "h2cli gave no sound for $song (see $WORK/h2cli.log)" >&2; continue
    fi
    if [[ $ht != 0 || $hv != 0 ]]; then
        flat=$WORK/${name}-steady.h2song
        sed -e 's|<humanize_time>[^<]*<|<humanize_time>0<|' \
            -e 's|<humanize_velocity>[^<]*<|<humanize_velocity>0<|' "$song" > "$flat"
        out=h2_${name}-steady.wav
        if h2render "$flat" "$WORK/$out"; then
            sox "$WORK/$out" -b 16 "$TRACKS/$out" rate -v 44100
            add_row "$out" "$bpm" "$ver" "$rel" \
                "song <bpm>$bpm, kit $kit, rendered by h2cli with humanize time and velocity set to 0 (swing $sw kept)" "drums"
        fi
    fi
done

# Variants of some tracks: pink noise at 20 dB SNR, low-passed at 3 kHz, and
# sped up by 1.05 (pitch and tempo together: the tempo scales exactly).
# sox -R keeps the noise the same from run to run.
for base in $VARIANTS; do
    row=$(awk -F'\t' -v b="$base" '$1 == "loop_" b ".wav" || $1 == "h2_" b ".wav"' "$TSV" | head -1)
    [[ -z $row ]] && continue
    IFS=$'\t' read -r file bpm ver srcf deriv kind _ _ <<< "$row"
    stem=${file%.wav}
    in=$TRACKS/$file
    rms=$(sox "$in" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
    dur=$(soxi -D "$in"); ch=$(soxi -c "$in")
    sox -R -n -r 44100 -c "$ch" -b 16 "$WORK/pink.wav" synth "$dur" pinknoise vol 0.5
    nrms=$(sox "$WORK/pink.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
    gain=$(python3 -c "print($rms / $nrms / 10.0)")
    sox -R -m -v 1 "$in" -v "$gain" "$WORK/pink.wav" -b 16 "$TRACKS/${stem}-noise20.wav" gain -n -1
    add_row "${stem}-noise20.wav" "$bpm" "$ver" "$srcf" "$file with pink noise at 20 dB SNR (by RMS)" "$kind"
    sox "$in" -b 16 "$TRACKS/${stem}-lp3k.wav" lowpass 3000 lowpass 3000
    add_row "${stem}-lp3k.wav" "$bpm" "$ver" "$srcf" "$file low-passed at 3 kHz (two 2-pole stages)" "$kind"
    sbpm=$(python3 -c "print('%.3f' % ($bpm * 1.05))")
    sox "$in" -b 16 "$TRACKS/${stem}-x1.05.wav" speed 1.05 rate -v 44100
    add_row "${stem}-x1.05.wav" "$sbpm" "$ver" "$srcf" "$file sped up by 1.05 (sox speed): $bpm x 1.05" "$kind"
done
rm -f "$WORK/pink.wav"

echo "$(($(wc -l < "$TSV") - 1)) tracks in $TRACKS, listed in $TSV"
