"""Every Python check under tests/ can fail: no named check is passed a
constant that says it passed (check(True, ...), c(1, ...), check(x or True,
...)), where the measurement that should decide it lives somewhere else (an
earlier branch, a later else); and no branch is decided by a constant (`if
False:`, `a if True else b`), which leaves the checks of one side unreached.
The script reads each file's syntax tree; it prints every such place and
fails when it finds one.

    check_python_checks.py ROOT...        every *.py below each ROOT
    check_python_checks.py --self-test    the rule finds what it must find
"""
import ast
import os
import sys
import tempfile

# The names the checks are called by: the Checks object (c, checks, self.c)
# and the scripts' own check functions.
CHECK_NAMES = {"c", "check", "ck", "checks", "expect"}


def always_true(node):
    """True when the expression's value is decided by a constant that passes."""
    if isinstance(node, ast.Constant):
        return bool(node.value)
    if isinstance(node, ast.BoolOp) and isinstance(node.op, ast.Or):
        return any(always_true(v) for v in node.values)
    if isinstance(node, ast.BoolOp) and isinstance(node.op, ast.And):
        return all(always_true(v) for v in node.values)
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Not) and isinstance(node.operand, ast.Constant):
        return not node.operand.value
    return False


def is_check_call(node):
    f = node.func
    if isinstance(f, ast.Name):
        return f.id in CHECK_NAMES
    if isinstance(f, ast.Attribute):
        return f.attr == "check" or (f.attr in CHECK_NAMES and isinstance(f.value, ast.Name) and f.value.id == "self")
    return False


def findings(path, text=None):
    if text is None:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    tree = ast.parse(text, filename=path)
    out = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Call) and is_check_call(node) and node.args and always_true(node.args[0]):
            out.append("%s:%d: a check that cannot fail: %s" % (path, node.lineno, ast.unparse(node)[:120]))
        if isinstance(node, (ast.If, ast.IfExp)) and isinstance(node.test, ast.Constant):
            out.append("%s:%d: a branch decided by a constant: %s" % (
                path, node.lineno, ast.unparse(node).splitlines()[0][:120]))
    return out


def self_test():
    planted = {
        "c.check(True, 'the run ended')": 1,
        "check(1, 'ok')": 1,
        "c(done or True, 'frames advance')": 1,
        "c(not False, 'x')": 1,
        "self.check(True and True, 'y')": 1,
        "c.check(done, 'measured')": 0,
        "c(False, 'a failure reported')": 0,
        "c(done and True, 'measured')": 0,
        "print(True, 'not a check')": 0,
        "if False:\n    c(done, 'never reached')": 1,
        "x = c(done, 'a') if True else 0": 1,
        "if done:\n    c(done, 'measured')": 0,
        "while True:\n    break": 0,
    }
    bad = []
    with tempfile.TemporaryDirectory() as d:
        for code, expected in planted.items():
            p = os.path.join(d, "planted.py")
            with open(p, "w") as f:
                f.write("done = False\n" + code + "\n")
            got = len(findings(p))
            print(("ok: " if got == expected else "FAIL: ") + "%r: %d finding(s)" % (code, got))
            if got != expected:
                bad.append(code)
    return 1 if bad else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    found = []
    files = 0
    for root in argv[1:]:
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d != "__pycache__"]
            for name in sorted(names):
                if name.endswith(".py"):
                    files += 1
                    found += findings(os.path.join(folder, name))
    for line in found:
        print(line)
    print("%d Python file(s) read, %d check(s) that cannot fail or branch(es) decided by a constant" % (
        files, len(found)))
    return 1 if found or files == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
