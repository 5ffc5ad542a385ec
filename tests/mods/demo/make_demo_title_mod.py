#!/usr/bin/env python3
"""Builds demo-title.kestmod, a mod package for the demo disc, from the built
DEMO.EXE: one feature, "title", with a choice option "text" and two literal
patches of the title the demo draws ("KESTRALON DEMO"), each taken only while
the option holds its value. The archive is made with bsdtar, as an author
would make one.

    make_demo_title_mod.py DEMO.EXE OUT.kestmod [--wrong-byte]

--wrong-byte puts one wrong byte into the first patch's expected bytes, so the
plan's guard fails when the game starts. The script prints the patches'
address and bytes as JSON (the tests write the plan's canonical text from
them)."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TITLE = b"KESTRALON DEMO"
# Replacement titles of the same length, drawn with the demo's font.
CHOICES = {"first": b"MODDED TITLE A", "second": b"SECOND  MOD  B"}


def patch_site(exe):
    """The guest address of the title text in a PS-X EXE."""
    with open(exe, "rb") as f:
        data = f.read()
    if data[:8] != b"PS-X EXE":
        raise SystemExit("%s: not a PS-X EXE" % exe)
    load_address = struct.unpack_from("<I", data, 0x18)[0]
    at = data.find(TITLE + b"\0", 0x800)
    if at < 0 or data.find(TITLE + b"\0", at + 1) >= 0:
        raise SystemExit("%s: the title text is not there exactly once" % exe)
    return load_address + at - 0x800


def manifest(address, expected):
    patches = ""
    for value, text in CHOICES.items():
        patches += ('\n[[patch]]\nfeature = "title"\ntarget = "main_exe"\naddress = %d\nexpected = "%s"\n'
                    'replace = "%s"\nwhen_option = "text"\nwhen_value = "%s"\n' % (address, expected.hex(), text.hex(), value))
    return ('format_version = 13\nid = "demo-title"\nversion = "1.0.0"\nname = "Demo title"\n'
            'author = "Kestralon tests"\ndescription = "Draws another title on the demo."\n'
            '\n[[feature]]\nid = "title"\nname = "Title text"\ndefault_enabled = false\n'
            '\n[[option]]\nfeature = "title"\nid = "text"\nlabel = "Title"\ntype = "choice"\ndefault = "first"\n'
            'choice = [{value = "first", label = "Modded title A"}, {value = "second", label = "Second mod B"}]\n'
            + patches + '\n[[target]]\ngame_id = "kdemo"\n')


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--wrong-byte"):
        print(__doc__, file=sys.stderr)
        return 2
    exe, out = argv[1], argv[2]
    address = patch_site(exe)
    expected = bytearray(TITLE)
    if len(argv) == 4:
        expected[3] ^= 0x20  # "KESxRALON DEMO": the guard fails at address + 3
    work = tempfile.mkdtemp(prefix="demo_title_mod_")
    try:
        with open(os.path.join(work, "manifest.toml"), "w") as f:
            f.write(manifest(address, bytes(expected)))
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["bsdtar", "--format", "zip", "-cf", os.path.abspath(out), "-C", work, "manifest.toml"],
                       check=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps({"address": address, "expected": bytes(expected).hex(),
                      "choices": {k: v.hex() for k, v in CHOICES.items()}}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
