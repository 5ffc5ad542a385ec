#!/usr/bin/env python3
"""Seams that outlived their owners.

    check_seams.py ROOT          lists every source file under ROOT whose
                                 comments call it (or part of it) a seam or
                                 "not built yet", and fails when one of them
                                 has an owner
    check_seams.py --self-test   the rules on small trees of its own

A seam stands in for a neighbour that does not exist yet. Its owner exists
when the neighbour has landed: a function the seam file defines is also
defined in another source file of the program (the seam shadows the real
one, and the linker keeps whichever it meets first), or the comment names a
source file that exists. Such a seam is a fault: the program answers from
the stand-in where the real work is built.

Status 0 when no listed seam has an owner, 1 otherwise, 2 on bad use.
"""
import os
import re
import shutil
import sys
import tempfile

SOURCE_DIRS = ("src", "mods", "net", "launcher", "debug", "include", "tests", "cmake", "scripts")
# Where the program's own definitions live (tests may define stand-ins of
# their own freely).
PRODUCT_DIRS = ("src", "mods", "net", "launcher", "debug")
C_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
HASH_SUFFIXES = (".py", ".cmake", ".sh")

# What a comment says when it calls code a stand-in. The word alone is not
# enough: precise geometry closes seams between triangles.
SEAM_PATTERNS = [
    re.compile(r"\bSeams?:"),
    re.compile(r"(?i)\b(is|are|stays?|remains?|as|left as)\s+(a\s+|the\s+)?seams?\b"),
    re.compile(r"(?i)\bseams?\s+(so far|for now|until|of the)\b"),
    re.compile(r"(?i)\bnot built yet\b"),
    re.compile(r"(?i)\bnot yet built\b"),
]
QUOTED = re.compile(r'"[^"]*"')
# A top-level definition: a name, its parameters and an opening brace.
DEFINITION = re.compile(r"^[A-Za-z_][\w:<>,\*&\s]*?\b([A-Za-z_]\w*)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{",
                        re.M)
FILE_NAME = re.compile(r"\b([\w/]+\.(?:cpp|c|h|hpp))\b")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "namespace"}


def comments(path, text):
    """(line number, comment text) of every comment of the file."""
    out = []
    if path.endswith(C_SUFFIXES):
        i, line, n = 0, 1, len(text)
        while i < n:
            c = text[i]
            if c == "\n":
                line += 1
                i += 1
            elif text.startswith("//", i):
                end = text.find("\n", i)
                end = n if end < 0 else end
                out.append((line, text[i + 2:end]))
                i = end
            elif text.startswith("/*", i):
                end = text.find("*/", i + 2)
                end = n if end < 0 else end
                body = text[i + 2:end]
                for k, part in enumerate(body.split("\n")):
                    out.append((line + k, part))
                line += body.count("\n")
                i = end + 2
            elif c in "\"'":
                # A string or character literal, escapes included.
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                i = j + 1
            else:
                i += 1
    else:
        for k, raw in enumerate(text.split("\n")):
            hash_at = raw.find("#")
            if hash_at >= 0:
                out.append((k + 1, raw[hash_at + 1:]))
    return out


def seam_lines(path, text):
    hits = []
    for line, comment in comments(path, text):
        bare = QUOTED.sub('""', comment)
        if any(p.search(bare) for p in SEAM_PATTERNS):
            hits.append((line, comment.strip()))
    return hits


def walk(root, dirs):
    for top in dirs:
        base = os.path.join(root, top)
        for folder, subdirs, files in os.walk(base):
            subdirs[:] = [d for d in subdirs if not d.startswith(".") and d != "build"]
            for name in sorted(files):
                if name.endswith(C_SUFFIXES + HASH_SUFFIXES) or name == "CMakeLists.txt":
                    yield os.path.join(folder, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def code_only(text):
    """The text with comments and literals blanked (offsets kept)."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif text[i] in "\"'":
            end = i + 1
            while end < n and text[end] != text[i] and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            end += 1
        else:
            i += 1
            continue
        for k in range(i, min(end, n)):
            if out[k] != "\n":
                out[k] = " "
        i = end
    return "".join(out)


def external_braces(code):
    """Offsets of the opening braces that stand at namespace scope outside
    any anonymous namespace (where a function body has external linkage)."""
    found, stack = set(), []
    for m in re.finditer(r"[{}]", code):
        if m.group() == "}":
            if stack:
                stack.pop()
            continue
        head = code[max(0, m.start() - 200):m.start()]
        if all(kind == "ns" for kind in stack):
            found.add(m.start())
        if re.search(r"\bnamespace\s*$", head):
            stack.append("anon")
        elif re.search(r"\bnamespace\s+[\w:]+\s*$", head) or re.search(r'extern\s+""\s*$', head):
            stack.append("ns")
        else:
            stack.append("block")
    return found


def definitions(path, text):
    """The functions with external linkage the file defines."""
    if not path.endswith((".c", ".cc", ".cpp")):
        return set()
    code = code_only(text)
    outer = external_braces(code)
    names = set()
    for m in DEFINITION.finditer(code):
        if m.end() - 1 not in outer or re.search(r"\bstatic\b", m.group(0).split(m.group(1))[0]):
            continue
        names.add(m.group(1))
    return names - NOT_FUNCTIONS


def check(root):
    """(listed seams, seams with an owner): each (path, line, comment, why)."""
    root = os.path.abspath(root)
    if os.path.abspath(__file__).startswith(root + os.sep):
        skip = os.path.abspath(__file__)
    else:
        skip = None
    product_defs = {}
    for path in walk(root, PRODUCT_DIRS):
        for name in definitions(path, read(path)):
            product_defs.setdefault(name, set()).add(path)
    listed, owned = [], []
    for path in walk(root, SOURCE_DIRS):
        if path == skip:
            continue
        text = read(path)
        hits = seam_lines(path, text)
        if not hits:
            continue
        rel = os.path.relpath(path, root)
        why = None
        shadowed = sorted(n for n in definitions(path, text) if product_defs.get(n, set()) - {path})
        if shadowed:
            others = sorted(product_defs[shadowed[0]] - {path})
            why = "%s is also defined in %s" % (shadowed[0], os.path.relpath(others[0], root))
        for line, comment in hits:
            for named in FILE_NAME.findall(comment):
                found = [p for p in walk(root, PRODUCT_DIRS) if p.endswith(os.sep + named) and p != path]
                if found and why is None:
                    why = "its comment names %s, which exists" % os.path.relpath(found[0], root)
            listed.append((rel, line, comment, why))
        if why:
            owned.append((rel, why))
    return listed, owned


def report(root):
    listed, owned = check(root)
    for rel, line, comment, why in listed:
        print("%s:%d: %s%s" % (rel, line, comment, "  [owner exists: %s]" % why if why else ""))
    print("%d seam comment(s) listed, %d file(s) whose owner exists" % (len(listed), len(owned)))
    return 1 if owned else 0


def self_test():
    failures = []

    def tree(files):
        d = tempfile.mkdtemp(prefix="check_seams_")
        for rel, text in files.items():
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return d

    def case(name, files, listed, owned):
        d = tree(files)
        try:
            got_listed, got_owned = check(d)
        finally:
            shutil.rmtree(d)
        if len(got_listed) != listed or len(got_owned) != owned:
            failures.append("%s: listed %d (want %d), owners %d (want %d)" %
                            (name, len(got_listed), listed, len(got_owned), owned))

    real = "int widget_count(int x) {\n  return x + 1;\n}\n"
    seam = "// Seam: widgets are not built yet.\nint widget_count(int) { return 0; }\n"
    case("a seam that shadows the real definition",
           {"src/a/widget.cpp": real, "src/a/widget_seam.cpp": seam}, 1, 1)
    case("a seam of a neighbour that does not exist", {"src/a/widget_seam.cpp": seam}, 1, 0)
    case("a comment naming an owner file that exists",
           {"src/a/gear.cpp": real.replace("widget", "gear"),
            "src/b/stub.cpp": "// The gears are a seam until gear.cpp lands.\nint other() { return 0; }\n"}, 1, 1)
    case("a quoted message and a string are not comments",
           {"src/a/msg.cpp": '// Answers "not built yet" when asked.\nconst char* m = "Seam: not built yet";\n'}, 0, 0)
    case("precise geometry's seams are no stand-in",
           {"src/a/depth.cpp": "// Closes the seams between neighbouring triangles.\nint f() { return 1; }\n"}, 0, 0)
    case("a Python comment", {"tests/x/tool.py": "# The replay reader is not built yet.\nprint(1)\n"}, 1, 0)
    case("a block comment over two lines",
           {"src/a/blk.cpp": "/* The ring\n   is not built yet. */\nint g() { return 2; }\n"}, 1, 0)
    helper = "namespace {\nint T(int x) { return x; }\n}  // namespace\nstatic int U(int x) { return x; }\n"
    case("helpers of anonymous namespaces and static ones have no owner elsewhere",
           {"src/a/one.cpp": helper + "// The sprites are not built yet.\n",
            "src/b/two.cpp": helper}, 1, 0)
    case("a test stand-in of the same name does not count as an owner",
           {"src/a/widget_seam.cpp": seam, "tests/a/widget_test.cpp": real}, 1, 0)
    for f in failures:
        print("FAIL:", f)
    print("self-test: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    return report(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
