#!/usr/bin/env python3
"""Reads a BIOS profile with Python's tomllib, as our BIOS module builder does,
and prints its values as one JSON object (hexadecimal keys converted by the
builder's own parse_hex, path keys as written), for comparison with the
run-time's reader."""
import json
import os
import sys
import tomllib

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, sys.argv[2])
from bios_module_build import parse_hex  # noqa: E402


def hx(table, key, field, default=None):
    if key not in table:
        return default
    return parse_hex(table[key], field)


def main() -> int:
    with open(sys.argv[1], "rb") as f:
        doc = tomllib.load(f)
    prog = doc.get("program", doc.get("game"))
    rec = doc["recompiler"]
    image_text = prog.get("rom", prog.get("exe"))
    load = hx(prog, "load_address", "program.load_address")
    model = rec.get("address_model", {})
    exports = rec.get("runtime_exports", {})
    name = os.path.basename(image_text)
    stem = name[:-4] if name.lower().endswith((".bin", ".exe")) else name
    out = {
        "name": prog["name"],
        "id": prog.get("id", ""),
        "rom": image_text,
        "load_address": load,
        "entry_pc": hx(prog, "entry_pc", "program.entry_pc", load),
        "text_size": hx(prog, "text_size", "program.text_size"),
        "sha256": prog.get("image", {}).get("sha256", ""),
        "redistributable": prog.get("image", {}).get("redistributable", False),
        "seeds": rec["seeds"],
        "out_dir": rec.get("out_dir", "generated"),
        "strict": rec.get("strict", True),
        "out_stem": rec.get("out_stem", stem),
        "vectors": [[hx(v, "ram_addr", ""), v["index_reg"], hx(v, "table_rom_addr", ""), v["table_count"],
                     hx(v, "table_ram_addr", "", 0)] for v in rec.get("bios_vectors", [])],
        "aliases": [[hx(a, "ram_addr", ""), hx(a, "target_key", "")] for a in rec.get("bios_aliases", [])],
        "copies": [[c["name"], hx(c, "rom_lo", ""), hx(c, "rom_hi", ""), hx(c, "ram_lo", ""),
                    hx(c, "runtime_base", ""), c["dispatch_key"] == "ram", c.get("kernel_bless", False)]
                   for c in model.get("copy", [])],
        "install_slots": [[hx(s, "ram_addr", ""), hx(s, "len", "", 16),
                           ["jalr", "fallthrough", "none"].index(s.get("resume", "jalr"))]
                          for s in rec.get("install_slots", [])],
        "shell_entry_phys": hx(exports, "shell_entry_phys", "", 0),
        "deliver_event_ret": hx(exports, "deliver_event_ret", "", 0),
    }
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
