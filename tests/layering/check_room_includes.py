#!/usr/bin/env python3
"""No include runs from a lower floor to a higher one, and no include circle
crosses a folder.

docs/architecture.md opens with the map of the floors: a table whose rows are
"| floor | `folder/` | what it owns | whom it may call |", floor 1 at the top.
Every source file under src/, launcher/, mods/, net/, debug/ and include/
belongs to the deepest folder of the map that holds it. A file may include a
header of its own folder, of a folder on its own floor, or of a lower floor
(a larger number); an include of a higher floor is the first step of a
dependency going up, and the lower room reaches the higher one through a link
table it declares itself instead. Folders on one floor may use each other's
headers, but no chain of includes may lead from a folder back to itself
through another folder (a circle that an upward include closes is reported
as that include).

  check_room_includes.py SOURCE_DIR    check a checkout
  check_room_includes.py --self-test   the rules find planted faults

Exit status 0 when the tree keeps its floors, 1 with every fault listed.
"""
import os
import pathlib
import re
import sys
import tempfile

MAP = "docs/architecture.md"
SCANNED = ["src", "launcher", "mods", "net", "debug", "include"]
SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
# The include roots the build uses, after the including file's own folder.
INCLUDE_ROOTS = ["src", ".", "include"]
ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`([^`]+?)/?`\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_floors(root):
    """{folder: floor} from the map's table."""
    floors = {}
    path = root / MAP
    if not path.is_file():
        return None
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        m = ROW.match(line)
        if m:
            folder = m.group(2).strip("/")
            floors[folder] = int(m.group(1))
    return floors


def folder_of(rel, folders):
    best = None
    for f in folders:
        if rel == f or rel.startswith(f + "/"):
            if best is None or len(f) > len(best):
                best = f
    return best


def resolve(root, includer, name):
    for base in [includer.parent] + [root / r for r in INCLUDE_ROOTS]:
        candidate = base / name
        if candidate.is_file():
            try:
                return candidate.resolve().relative_to(root.resolve()).as_posix()
            except ValueError:
                return None
    return None


def sources(root):
    for top in SCANNED:
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                yield path


def find_cycle(graph):
    """One cycle of the folder graph as a list of folders, or None."""
    colour = {}
    stack = []

    def visit(node):
        colour[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if colour.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in colour:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        colour[node] = 2
        return None

    for node in sorted(graph):
        if node not in colour:
            found = visit(node)
            if found:
                return found
    return None


def faults_of(root):
    floors = read_floors(root)
    if not floors:
        return ["%s: no table of floors (rows \"| floor | `folder/` | ...\")" % MAP]
    out = []
    for folder in sorted(floors):
        if not (root / folder).is_dir():
            out.append("%s: names `%s/`, which is not in the tree" % (MAP, folder))
    graph = {}
    witness = {}
    unplaced = set()
    for path in sources(root):
        rel = path.relative_to(root).as_posix()
        here = folder_of(rel, floors)
        if here is None:
            unplaced.add(rel.rsplit("/", 1)[0])
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, path, m.group(1))
                if target is None:
                    continue
                there = folder_of(target, floors)
                if there is None or there == here:
                    continue
                if floors[there] < floors[here]:
                    out.append("%s:%d: %s (floor %d `%s/` includes floor %d `%s/`)" %
                               (rel, number, line.strip(), floors[here], here, floors[there], there))
                    # Listed above; a circle it closes is the same fault.
                    continue
                graph.setdefault(here, set()).add(there)
                witness.setdefault((here, there), "%s:%d" % (rel, number))
    for folder in sorted(unplaced):
        out.append("%s/: a folder of sources the map of floors does not place" % folder)
    cycle = find_cycle(graph)
    if cycle:
        steps = ["`%s/` -> `%s/` (%s)" % (a, b, witness[(a, b)]) for a, b in zip(cycle, cycle[1:])]
        out.append("an include circle crosses folders: " + ", ".join(steps))
    return out


def check(source):
    root = pathlib.Path(source)
    faults = faults_of(root)
    for line in faults:
        print(line)
    if faults:
        print("%d fault(s): reach a higher floor through a link table, move a shared contract down" % len(faults))
        return 1
    print("every include runs to the same or a lower floor, and no include circle crosses a folder")
    return 0


def plant(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def self_test():
    table = ("# Map\n\n| Floor | Folder | Owns | May call |\n|---|---|---|---|\n"
             "| 1 | `src/host/` | a | all |\n| 2 | `src/video/` | b | below |\n"
             "| 3 | `src/gpu/` | c | below |\n| 4 | `src/input/` | d | below |\n"
             "| 4 | `src/disc/` | e | below |\n| 5 | `src/core/` | f | nothing |\n")
    clean = {
        MAP: table,
        "src/host/main.cpp": '#include "gpu/gpu.h"\n#include "core/bus.h"\n',
        "src/video/video.cpp": '#include "gpu/gpu.h"\n',
        "src/gpu/gpu.h": '#pragma once\n#include "core/bus.h"\n#include "input/pad.h"\n',
        "src/input/pad.h": '#include "disc/disc.h"\n#include <vector>\n#include "generated/absent.h"\n',
        "src/disc/disc.h": '#include "../core/bus.h"\n',
        "src/core/bus.h": '#include "bus_inner.h"\n',
        "src/core/bus_inner.h": "// nothing\n",
    }
    cases = [
        ("a clean tree", {}, 0),
        ("an include from core up to the GPU", {"src/core/bus_inner.h": '#include "gpu/gpu.h"\n'}, 1),
        ("an include from the GPU up to the video folder",
         {"src/gpu/gpu.cpp": '#include "video/video.h"\n', "src/video/video.h": "\n"}, 1),
        ("an upward include spelled relative to the file",
         {"src/disc/disc.cpp": '  #  include "../gpu/gpu.h"\n'}, 1),
        ("a circle between two folders of one floor", {"src/disc/disc.cpp": '#include "input/pad.h"\n'}, 1),
        ("a folder the map does not place", {"src/extra/x.cpp": '#include "core/bus.h"\n'}, 1),
        ("a folder the map names that is not in the tree", {MAP: table + "| 6 | `src/gone/` | g | - |\n"}, 1),
    ]
    failed = 0
    for what, extra, want in cases:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            files = dict(clean)
            files.update(extra)
            plant(root, files)
            got = faults_of(root)
        if len(got) != want:
            failed += 1
            print("self-test: %s: %d fault(s), want %d: %r" % (what, len(got), want, got))
    # The map of this checkout is readable by the rule.
    here = pathlib.Path(os.path.dirname(os.path.abspath(__file__))).parents[1]
    if (here / MAP).is_file() and not read_floors(here):
        failed += 1
        print("self-test: %s has no table of floors" % MAP)
    print("self-test: %d of %d cases" % (len(cases) + 1 - failed, len(cases) + 1))
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
