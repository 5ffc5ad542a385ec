#!/usr/bin/env python3
"""The libraries' layering: no cycle among the declared dependencies, and no
library using a symbol of another library it does not build on.

Reads the list the configure step writes (one line per library: name, the
static archive, its declared kestralon dependencies) and the symbol tables of
the archives (nm). A library may use what it defines itself and what the
libraries below it (its declared dependencies, transitively) define; a use of
anything defined only elsewhere is a dependency it hides, usually one going
up against the layering. Exit status 0 when both hold, 1 with every cycle and
every hidden use listed otherwise.
"""
import subprocess
import sys
from collections import defaultdict


def read_graph(path):
    libs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, archive, deps = line.split("|")
            libs[name] = (archive, [d for d in deps.split(";") if d])
    for name, (_, deps) in libs.items():
        libs[name] = (libs[name][0], [d for d in deps if d in libs])
    return libs


def cycles(libs):
    """Strongly connected components of more than one library (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in libs[v][1]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1 or v in libs[v][1]:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in sorted(libs):
        if v not in index:
            visit(v)
    return out


def closure(libs, name):
    seen, todo = set(), [name]
    while todo:
        v = todo.pop()
        for w in libs[v][1]:
            if w not in seen:
                seen.add(w)
                todo.append(w)
    return seen


def symbols(archive):
    """(defined, undefined): symbol -> set of members."""
    text = subprocess.run(["nm", "-P", "-A", archive], check=True, capture_output=True,
                          text=True).stdout
    defined, undefined = set(), defaultdict(set)
    for line in text.splitlines():
        head, _, rest = line.partition(": ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        sym, kind = fields[0], fields[1]
        member = head[head.find("[") + 1:head.rfind("]")] if "[" in head else head
        if kind == "U":
            undefined[sym].add(member)
        elif kind in "TDBRGSCu":
            defined.add(sym)
    return defined, undefined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    libs = read_graph(sys.argv[1])
    failed = False
    for comp in cycles(libs):
        failed = True
        print("cycle among the declared dependencies: " + " -> ".join(comp))
    tables = {name: symbols(archive) for name, (archive, _) in libs.items()}
    owners = defaultdict(set)
    for name, (defined, _) in tables.items():
        for sym in defined:
            owners[sym].add(name)
    for name in sorted(libs):
        below = closure(libs, name) | {name}
        hidden = defaultdict(set)
        for sym, members in tables[name][1].items():
            where = owners.get(sym)
            if where and not (where & below):
                for owner in where:
                    hidden[owner].add((sym, ", ".join(sorted(members))))
        for owner in sorted(hidden):
            failed = True
            uses = sorted(hidden[owner])
            print(f"{name} uses {len(uses)} symbol(s) of {owner}, which it does not build on:")
            for (sym, members), text in zip(uses, demangle([s for s, _ in uses])):
                print(f"    {text}  ({members})")
    if not failed:
        print(f"{len(libs)} libraries: no cycle, every use declared")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
