#!/usr/bin/env python3
"""Fails when an #include points up or sideways between the program's layers,
when Qt is included below the user interface (framework/ and build-time tools
aside), or when files of one folder include each other in a circle."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Each folder and the folders it may include, itself always allowed.
ALLOWED = {
    "base": set(),
    "res": {"base"},
    "audio": {"base"},
    "midi": {"audio", "base"},
    "capture": {"audio", "base"},
    "link": {"base"},
    "metronome": {"midi", "audio", "base"},
    "analysis": {"base"},
    "session": {"metronome", "analysis", "capture", "link", "midi", "audio", "base"},
    "framework": {"res", "base"},
    "ui": {"framework", "session", "metronome", "analysis", "capture", "link", "midi", "audio", "res", "base"},
    "app": {"ui", "framework", "session", "metronome", "analysis", "capture", "link", "midi", "audio", "res", "base"},
}
QT_ALLOWED = {"framework", "ui", "app"}
# Build-time tools may draw with Qt whatever their folder.
QT_TOOLS = {"res/desktop"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)")


def layer_of(path):
    return path.relative_to(ROOT).parts[0]


def main():
    problems = []
    graph = {}
    for layer in ALLOWED:
        for path in sorted((ROOT / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(ROOT).as_posix()
            qt_ok = layer in QT_ALLOWED or any(rel.startswith(t + "/") for t in QT_TOOLS)
            text = path.read_text(encoding="utf-8")
            for bracket, target in INCLUDE.findall(text):
                if bracket == "<":
                    if QT_HEADER.match(target) and not qt_ok:
                        problems.append(f"{rel}: Qt header <{target}> below the user interface")
                    continue
                folder = target.split("/")[0]
                if folder in ALLOWED and folder != layer and folder not in ALLOWED[layer]:
                    problems.append(f'{rel}: includes "{target}" ({layer}/ may not use {folder}/)')
                if (ROOT / target).exists():
                    stem = lambda p: str(pathlib.PurePosixPath(p).with_suffix(""))
                    a, b = stem(rel), stem(target)
                    if a != b:
                        graph.setdefault(a, set()).add(b)
    problems += [f"include cycle: {' -> '.join(c)}" for c in cycles(graph)]
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print("layers hold")
    return 0


def cycles(graph):
    """One cycle per strongly connected group of modules (a module is a .h with its .cpp)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


if __name__ == "__main__":
    sys.exit(main())
