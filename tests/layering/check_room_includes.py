#!/usr/bin/env python3
"""The device rooms name no header of a room above them.

The machine core, guest code execution, the GPU, the drive, disc images,
input, the renderers and the configuration reach the debug server, mods,
netplay, save states, menus, the program's host and the launcher only through
the link tables they declare themselves; an include of such a header is the
first step of a dependency going up. Usage: check_room_includes.py SOURCE_DIR.
Exit status 0 when no source file of those rooms includes one, 1 with every
such include listed otherwise.
"""
import pathlib
import re
import sys

ROOMS = ["src/core", "src/exec", "src/gpu", "src/cdrom", "src/input", "src/disc", "src/render",
         "src/config"]
ABOVE = re.compile(r'^\s*#\s*include\s*"(debug|net|mods|state|menu|host|launcher)/')
SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}


def main():
    root = pathlib.Path(sys.argv[1])
    found = []
    for room in ROOMS:
        for path in sorted((root / room).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if ABOVE.match(line):
                        found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) of a room above the devices; reach it through a link table")
        return 1
    print("the device rooms include no header of a room above them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
