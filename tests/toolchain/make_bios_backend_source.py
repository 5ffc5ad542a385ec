#!/usr/bin/env python3
"""Joins the test BIOS back end's C (the ABI header, its own header and its
source, in this order) into one self-contained C file: the toolchain's
kestralon-bios, which the BIOS module builder compiles after its emitted image
record. Local #include lines of the joined files are dropped; everything else
is kept as written."""
import re
import sys

LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s+"(core/psx_abi\.h|test_bios\.h)"\s*$')


def main() -> int:
    if len(sys.argv) < 3:
        print("usage: make_bios_backend_source.py OUT FILE...", file=sys.stderr)
        return 2
    out, parts = sys.argv[1], sys.argv[2:]
    text = ["/* kestralon-bios: the BIOS back end's C source for the BIOS module builder. */\n"]
    for part in parts:
        with open(part, encoding="utf-8") as f:
            lines = f.readlines()
        text.append(f"#line 1 \"{part.rsplit('/', 1)[-1]}\"\n")
        text.extend("\n" if LOCAL_INCLUDE.match(line) else line for line in lines)
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(text))
    import os
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
