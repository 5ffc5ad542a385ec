#!/usr/bin/env python3
"""The repository's root holds the product, and its documents are reference.

Fails when a file other than the README, the build files, the licence and the
tool dot-files sits at the root, or when a tracked document names a branch, a
worktree, a working diary or a machine path (those belong in the tracker and
in git's history, not in what a maintainer reads).

  check_repo_root.py SOURCE_DIR    check the tracked files of a checkout
  check_repo_root.py --self-test   the rules find planted faults
"""
import os
import re
import subprocess
import sys

ROOT_FILES = {"README.md", "CMakeLists.txt", "Makefile"}
ROOT_PREFIXES = ("LICENSE", "LICENCE", "COPYING", ".")
DOC_SUFFIXES = (".md", ".rst")
# A document names a branch ("issue-12b"), a worktree, a working diary or a
# path of one machine's checkout or scratch space.
WORDS = [
    (re.compile(r"\bissue-[0-9]+[a-z0-9]*\b"), "a branch name"),
    (re.compile(r"\bworktrees?\b", re.I), "a worktree"),
    (re.compile(r"\bNOTES-[A-Za-z0-9_-]+\.md\b"), "a working diary"),
    (re.compile(r"(?<![\w.])/(?:work|home/[a-z][\w-]*|root)/[\w./-]+"), "a machine path"),
]


def root_faults(paths):
    out = []
    for p in paths:
        if "/" in p:
            continue
        if p in ROOT_FILES or p.startswith(ROOT_PREFIXES):
            continue
        out.append("%s: a file at the repository's root that is not the product's" % p)
    return out


def text_faults(name, text):
    out = []
    for n, line in enumerate(text.splitlines(), 1):
        for rx, what in WORDS:
            m = rx.search(line)
            if m:
                out.append("%s:%d: names %s (%s)" % (name, n, what, m.group(0)))
    return out


def is_document(path):
    return path.endswith(DOC_SUFFIXES) and not path.startswith("tests/fixtures/") and "/seeds/" not in path


def check(source):
    listed = subprocess.run(["git", "-C", source, "ls-files"], capture_output=True, text=True)
    if listed.returncode != 0:
        print("cannot list the tracked files: " + listed.stderr.strip())
        return 1
    paths = [p for p in listed.stdout.splitlines() if p]
    faults = root_faults(paths)
    for p in paths:
        if not is_document(p):
            continue
        full = os.path.join(source, p)
        if not os.path.isfile(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            faults += text_faults(p, f.read())
    for line in faults:
        print(line)
    print("%d tracked files, %d faults" % (len(paths), len(faults)))
    return 1 if faults else 0


def self_test():
    cases = [
        (root_faults(["NOTES-issue-53.md", "README.md", ".gitignore", "src/a.cpp"]), 1),
        (root_faults(["README.md", "Makefile", "CMakeLists.txt", "LICENSE"]), 0),
        (text_faults("d.md", "merged from issue-72b at last"), 1),
        (text_faults("d.md", "see the worktree under /work/wt/101"), 2),
        (text_faults("d.md", "kept in NOTES-ci-flakes.md"), 1),
        (text_faults("d.md", "logs in /home/ann/run"), 1),
        (text_faults("d.md", "the issue's fix; build/fuzz/work/x and ../work/y"), 0),
    ]
    bad = [i for i, (got, want) in enumerate(cases) if len(got) != want]
    for i in bad:
        print("self-test case %d: %r" % (i, cases[i][0]))
    print("self-test: %d of %d cases" % (len(cases) - len(bad), len(cases)))
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(check(sys.argv[1]))
