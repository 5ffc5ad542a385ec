#!/usr/bin/env python3
"""The plugin audit of the product flavour, which links the demo's plugin
(kestralon.demo) beside the built-ins:

    check_demo_audit.py EXE BUNDLED DEMO_PACKAGE

The program's bundled packages, among them the demo package that ships
beside it, declare every registered plugin (PASS, status 0), as the README
runs it; so do they with the demo package's source folder given too; no
folder fails (status 1); a file is a manifest error ending in ": not a
directory"."""
import os
import subprocess
import sys
import tempfile


def audit(exe, roots):
    r = subprocess.run([exe, "--audit-mod-plugins"] + roots, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout


def main(argv):
    exe, bundled, demo = argv[1:4]
    failures = []
    status, out = audit(exe, [bundled])
    if status != 0 or not out.endswith("mod plugin audit: PASS\n") or "14 registered id(s)" not in out:
        failures.append("bundled: status %d\n%s" % (status, out))
    status, out = audit(exe, [bundled, demo])
    if status != 0 or not out.endswith("mod plugin audit: PASS\n") or "14 registered id(s)" not in out:
        failures.append("bundled + demo package: status %d\n%s" % (status, out))
    status, out = audit(exe, [])
    if status != 1 or not out.endswith("mod plugin audit: FAIL\n"):
        failures.append("no folder: status %d\n%s" % (status, out))
    with tempfile.NamedTemporaryFile(suffix=".txt") as f:
        status, out = audit(exe, [bundled, demo, f.name])
        if status != 1 or ("  manifest error: %s: not a directory\n" % f.name) not in out:
            failures.append("a file: status %d\n%s" % (status, out))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
