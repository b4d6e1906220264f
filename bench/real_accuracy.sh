#!/usr/bin/env bash
# Runs four tempo finders on every track of a corpus made by real_corpus.sh,
# one analysis at a time, in the same run, and prints a table per track and a
# summary per tool (also written to DIR/accuracy.md, raw figures to
# DIR/accuracy-raw.tsv):
#   ours       mossgate --analyze --format json --jobs 1 (its stored range)
#   bpm-tools  sox FILE -t raw -r 44100 -e float -c 1 - | bpm -m 60 -x 200
#   aubio      aubio tempo FILE, its closing "N bpm" line
#   essentia   RhythmExtractor2013 "multifeature" (essentia.js under node),
#              its bpm, and "essentia-line": a least-squares line through its ticks
#
#   bench/real_accuracy.sh DIR [ONLY_REGEX]
#
# MOSSGATE (default: this checkout's build/app/mossgate-bpm-checker) and
# ESSENTIA_NODE_MODULES (default /tmp/essentia/node_modules, where
# `npm install essentia.js` was run) can be set.
set -euo pipefail

DIR=${1:?usage: real_accuracy.sh DIR [ONLY_REGEX]}
ONLY=${2:-.}
HERE=$(cd "$(dirname "$0")" && pwd)
MOSSGATE=${MOSSGATE:-$(cd "$(dirname "$0")/.." && pwd)/build/app/mossgate-bpm-checker}
ESSENTIA_NODE_MODULES=${ESSENTIA_NODE_MODULES:-/tmp/essentia/node_modules}
TSV=$DIR/corpus.tsv
RAW=$DIR/accuracy-raw.tsv
[[ -r $TSV ]] || { echo "no $TSV: run real_corpus.sh first" >&2; exit 1; }

now() { date +%s.%N; }
printf 'file\ttrue_bpm\ttool\tbpm\tconfidence\tseconds\n' > "$RAW"

tail -n +2 "$TSV" | cut -f1,2 | grep -E "$ONLY" | while IFS=$'\t' read -r file truebpm; do
    f=$DIR/tracks/$file
    echo "$file" >&2

    t0=$(now); out=$("$MOSSGATE" --analyze --format json --jobs 1 "$f" 2>/dev/null || true); t1=$(now)
    read -r b c < <(python3 -c '
import json, sys
try:
    d = json.loads(sys.argv[1]); print(d.get("bpm", "nan"), d.get("confidence", "nan"))
except Exception:
    print("nan nan")' "$out")
    printf '%s\t%s\tours\t%s\t%s\t%s\n' "$file" "$truebpm" "$b" "$c" "$(echo "$t1 - $t0" | bc)" >> "$RAW"

    t0=$(now); b=$(sox "$f" -t raw -r 44100 -e float -c 1 - 2>/dev/null | bpm -m 60 -x 200 -f '%0.3f' || echo nan); t1=$(now)
    printf '%s\t%s\tbpm-tools\t%s\t\t%s\n' "$file" "$truebpm" "${b:-nan}" "$(echo "$t1 - $t0" | bc)" >> "$RAW"

    t0=$(now); b=$(aubio tempo -i "$f" 2>/dev/null | awk '/bpm/ {v = $1} END {print (v == "" ? "nan" : v)}'); t1=$(now)
    printf '%s\t%s\taubio\t%s\t\t%s\n' "$file" "$truebpm" "$b" "$(echo "$t1 - $t0" | bc)" >> "$RAW"

    t0=$(now); out=$(NODE_PATH=$ESSENTIA_NODE_MODULES node "$HERE/real_accuracy/essentia_rhythm.js" "$f" 2>/dev/null || true); t1=$(now)
    read -r b c l < <(python3 -c '
import json, sys
try:
    d = json.loads(sys.argv[1]); print(d["bpm"], d["confidence"], d["line_bpm"] if d["line_bpm"] is not None else "nan")
except Exception:
    print("nan nan nan")' "$out")
    dt=$(echo "$t1 - $t0" | bc)
    printf '%s\t%s\tessentia\t%s\t%s\t%s\n' "$file" "$truebpm" "$b" "$c" "$dt" >> "$RAW"
    printf '%s\t%s\tessentia-line\t%s\t%s\t%s\n' "$file" "$truebpm" "$l" "$c" "$dt" >> "$RAW"
done

python3 "$HERE/real_accuracy/summarize.py" "$RAW" "$TSV" | tee "$DIR/accuracy.md"
