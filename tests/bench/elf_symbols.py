#!/usr/bin/env python3
"""elf_symbols.py NM ELF OUT NAME...: #define SYM_<name> 0x%08Xu for each
symbol of a linked guest ELF (sized or not)."""
import subprocess
import sys


def main():
    nm, elf, out, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    table = {}
    for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    missing = [n for n in names if n not in table]
    if missing:
        sys.exit("elf_symbols.py: no symbol " + ", ".join(missing))
    text = "".join("#define SYM_%s 0x%08Xu\n" % (n, table[n]) for n in names)
    with open(out + ".tmp", "w", encoding="ascii") as f:
        f.write(text)
    import os
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
