"""Per-track table and per-tool summary from real_accuracy.sh's raw TSV.

A tool is at the right level when its BPM is within 2 % of the true BPM;
otherwise its BPM is named by the nearest of x2, x0.5, x1.5, x2/3 (each
within 2 %) or "other". The error (tool - true) is given at the right level.
"""
import math
import statistics
import sys
from collections import OrderedDict, defaultdict

TOOLS = ["ours", "bpm-tools", "aubio", "essentia", "essentia-line"]
LEVELS = [("x2", 2.0), ("x0.5", 0.5), ("x1.5", 1.5), ("x2/3", 2.0 / 3.0)]


def level(bpm, true):
    if bpm is None or math.isnan(bpm) or bpm <= 0:
        return "none"
    r = bpm / true
    if abs(r - 1) <= 0.02:
        return "right"
    for name, k in LEVELS:
        if abs(r / k - 1) <= 0.02:
            return name
    return "other"


def num(s):
    try:
        return float(s)
    except ValueError:
        return float("nan")


# With a corpus.tsv as second argument, only its tracks count; tracks of the
# raw file that it no longer lists are shown apart, outside the summary.
keep = None
if len(sys.argv) > 2:
    keep = {l.split("\t")[0] for l in open(sys.argv[2]).read().splitlines()[1:] if l}

rows = OrderedDict()
for i, line in enumerate(open(sys.argv[1])):
    if i == 0:
        continue
    f, true, tool, bpm, conf, sec = line.rstrip("\n").split("\t")
    rows.setdefault(f, {"true": float(true)})[tool] = (num(bpm), num(conf), num(sec))

stats = defaultdict(lambda: {"n": 0, "right": 0, "err": [], "sec": [], "levels": defaultdict(int)})
scratch = defaultdict(lambda: {"n": 0, "right": 0, "err": [], "sec": [], "levels": defaultdict(int)})


def table(names, stats):
    print("| track | true BPM | " + " | ".join(TOOLS) + " |")
    print("|---|---|" + "---|" * len(TOOLS))
    for f in names:
        row(f, rows[f], stats)


def row(f, d, stats):
    true = d["true"]
    cells = []
    for t in TOOLS:
        if t not in d:
            cells.append("")
            continue
        bpm, conf, sec = d[t]
        lv = level(bpm, true)
        s = stats[t]
        s["n"] += 1
        s["levels"][lv] += 1
        if t != "essentia-line":
            s["sec"].append(sec)
        if lv == "right":
            s["right"] += 1
            s["err"].append(bpm - true)
            cell = "%.3f (%+.3f)" % (bpm, bpm - true)
        else:
            cell = "%.3f **%s**" % (bpm, lv) if not math.isnan(bpm) else "none"
        if t == "ours" and not math.isnan(conf):
            cell += " c%.2f" % conf
        cells.append(cell)
    print("| %s | %.3f | %s |" % (f, true, " | ".join(cells)))


table([f for f in rows if keep is None or f in keep], stats)
gone = [f for f in rows if keep is not None and f not in keep]
if gone:
    print()
    print("Measured, but no longer in the corpus (not in the summary):")
    print()
    table(gone, scratch)

print()
print("| tool | tracks | right level | median abs error at right level (BPM) | max abs error | within 0.01 | within 0.05 | wrong levels | median s per track |")
print("|---|---|---|---|---|---|---|---|---|")
for t in TOOLS:
    s = stats[t]
    if not s["n"]:
        continue
    ae = [abs(e) for e in s["err"]]
    wrong = ", ".join("%s %d" % (k, v) for k, v in sorted(s["levels"].items()) if k != "right")
    print("| %s | %d | %d (%.0f %%) | %s | %s | %d | %d | %s | %s |" % (
        t, s["n"], s["right"], 100.0 * s["right"] / s["n"],
        "%.3f" % statistics.median(ae) if ae else "-",
        "%.3f" % max(ae) if ae else "-",
        sum(1 for e in ae if e <= 0.01 + 1e-9), sum(1 for e in ae if e <= 0.05 + 1e-9),
        wrong or "-",
        "%.2f" % statistics.median(s["sec"]) if s["sec"] else "(as essentia)"))
