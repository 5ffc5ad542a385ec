#!/usr/bin/env python3
"""Lays out the demo install from the build: what a player unpacks before
the first-run setup has built anything.

  <install>/bin/kestralon             the setup host (the shipped program), its assets/ beside it
  <install>/game.toml                 the demo disc as this game: its serial and data digest, and
                                      the launcher's offers of the product flavour's configuration
  <install>/demo_loader.crc37157331.rom   a BIOS image with SCPH-1001's CRC-32 (our loader ROM)
  <install>/tools/prepare_disc.py     the raw-dump converter
  <install>/kestralon/kestralon_cli.py              the generator
  <install>/kestralon/tools/new_project_layout/update_disc_set.py
  <install>/kestralon/sdk/            the SDK: KestralonTargets.cmake (the build's libraries), the
                                      product project, the capture runner and translator, the
                                      open BIOS image, the BIOS back end's C and its profile, and
                                      the overlay headers, and what the product build puts beside
                                      the product: the launcher's assets/, the program's bundled
                                      mod packages (mods/bundled/), kestmod (bin/kestmod) and the
                                      overlay toolchain (overlay_toolchain/)
  <install>/toolchain/bin/{cmake,clang,ld.lld}   the portable toolchain (links to Debian's)
  <install>/toolchain/duskfen-toolchain.json     its manifest, version 1.0.14

  make_demo_install.py --out INSTALL --kestralon EXE --capture EXE --translator EXE
      --openbios ROM --retail-rom ROM --demo-toml TOML --disc CUE --setup-dir DIR
      --overlay-include DIR --bios-source FILE --bios-profile TOML --sdk-targets CMAKE
      --bundled-mods DIR --kestmod EXE --overlay-toolchain DIR --flavour-toml TOML --stamp FILE
"""
import argparse
import hashlib
import os
import shutil
import sys
import tomllib

SERIAL = "SLUS-09999"
TOOLCHAIN_VERSION = "1.0.14"


def place(src, dest, mode=0o644):
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    tmp = dest + ".tmp"
    shutil.copyfile(src, tmp)
    os.chmod(tmp, mode)
    os.replace(tmp, dest)


def link(target, dest):
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if os.path.lexists(dest):
        os.unlink(dest)
    os.symlink(target, dest)


def data_digest(cue):
    """SHA-256 of the data file the cue sheet's first FILE names."""
    with open(cue) as f:
        for line in f:
            if line.strip().upper().startswith("FILE"):
                name = line.split('"')[1]
                path = os.path.join(os.path.dirname(cue), name)
                h = hashlib.sha256()
                with open(path, "rb") as d:
                    for chunk in iter(lambda: d.read(1 << 20), b""):
                        h.update(chunk)
                return h.hexdigest()
    raise SystemExit("make_demo_install: %s names no file" % cue)


def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return '"%s"' % v.replace("\\", "\\\\").replace('"', '\\"')
    raise SystemExit("make_demo_install: an offer of the flavour's configuration is not a plain value: %r" % (v,))


def launcher_offers(flavour_toml):
    """What the product flavour's configuration leaves to the game to offer:
    every `offer_*` key of its tables and the [launcher] table, as
    {table: [(key, value)]} in the file's order."""
    with open(flavour_toml, "rb") as f:
        doc = tomllib.load(f)
    offers = {}
    for table, keys in doc.items():
        if not isinstance(keys, dict):
            continue
        for key, value in keys.items():
            if (table == "launcher" or key.startswith("offer_")) and not isinstance(value, (dict, list)):
                offers.setdefault(table, []).append((key, value))
    return offers


def game_toml(demo_toml, digest, offers):
    """The demo's own configuration as the game of this install: its serial,
    the digest of the disc's data, and what the launcher offers for it, as
    the product flavour offers it for the same disc (the renderers, the
    launcher's rows)."""
    out = ["# The game of the demo install: the demo disc, with its serial and the\n",
           "# SHA-256 of its data file (made from tests/demo/demo.toml), and the\n",
           "# launcher's offers of the product flavour's configuration.\n"]
    pending = dict(offers)
    with open(demo_toml) as f:
        for line in f:
            if line.startswith("id = "):
                out.append('id = "%s"\n' % SERIAL)
                out.append('required_disc_sha256 = ["%s"]\n' % digest)
                continue
            out.append(line)
            header = line.strip()
            if header.startswith("[") and not header.startswith("[["):
                table = header.strip("[]").strip()
                for key, value in pending.pop(table, []):
                    out.append("%s = %s\n" % (key, toml_value(value)))
    for table, keys in pending.items():
        out.append("\n[%s]\n" % table)
        out.extend("%s = %s\n" % (key, toml_value(value)) for key, value in keys)
    text = "".join(out)
    tomllib.loads(text)  # a key the demo's configuration sets too would be refused by every reader
    return text


def place_tree(src, dest, ignore=None):
    """`src` copied whole to `dest`, replacing what was there (links stay
    links)."""
    tmp = dest + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.copytree(src, tmp, symlinks=True, ignore=ignore)
    shutil.rmtree(dest, ignore_errors=True)
    os.replace(tmp, dest)


def main():
    ap = argparse.ArgumentParser()
    for opt in ("out", "kestralon", "capture", "translator", "openbios", "retail_rom", "demo_toml", "disc",
                "setup_dir", "overlay_include", "bios_source", "bios_profile", "sdk_targets", "bundled_mods",
                "kestmod", "overlay_toolchain", "flavour_toml", "stamp"):
        ap.add_argument("--" + opt.replace("_", "-"), required=True)
    a = ap.parse_args()
    out = a.out
    sdk = os.path.join(out, "kestralon", "sdk")
    os.makedirs(out, exist_ok=True)
    os.chmod(out, 0o755)
    place(a.kestralon, os.path.join(out, "bin", "kestralon"), 0o755)
    # The launcher's pictures and fonts beside the program, as an install has them.
    assets = os.path.join(os.path.dirname(os.path.abspath(a.kestralon)), "assets")
    if os.path.isdir(assets):
        shutil.copytree(assets, os.path.join(out, "bin", "assets"), dirs_exist_ok=True)
        shutil.copytree(assets, os.path.join(out, "kestralon", "sdk", "assets"), dirs_exist_ok=True)
    text = game_toml(a.demo_toml, data_digest(a.disc), launcher_offers(a.flavour_toml))
    with open(os.path.join(out, "game.toml.tmp"), "w") as f:
        f.write(text)
    os.replace(os.path.join(out, "game.toml.tmp"), os.path.join(out, "game.toml"))
    place(a.retail_rom, os.path.join(out, "demo_loader.crc37157331.rom"))
    place(os.path.join(a.setup_dir, "prepare_disc.py"), os.path.join(out, "tools", "prepare_disc.py"), 0o755)
    place(os.path.join(a.setup_dir, "kestralon_cli.py"), os.path.join(out, "kestralon", "kestralon_cli.py"), 0o755)
    place(os.path.join(a.setup_dir, "update_disc_set.py"),
          os.path.join(out, "kestralon", "tools", "new_project_layout", "update_disc_set.py"), 0o755)
    place(os.path.join(a.setup_dir, "product_CMakeLists.txt"), os.path.join(sdk, "product", "CMakeLists.txt"))
    place(os.path.join(a.setup_dir, "product_main.cpp"), os.path.join(sdk, "product", "product_main.cpp"))
    link(os.path.abspath(a.capture), os.path.join(sdk, "bin", "kestralon-capture"))
    link(os.path.abspath(a.translator), os.path.join(sdk, "bin", "kestralon-game"))
    place(a.openbios, os.path.join(sdk, "openbios.bin"))
    place(a.bios_source, os.path.join(sdk, "kestralon-bios"))
    place(a.bios_profile, os.path.join(sdk, "SCPH1001.toml"))
    place(a.sdk_targets, os.path.join(sdk, "KestralonTargets.cmake"))
    # The program's built-in plugins come as bundled packages, and kestmod
    # works on them: the product build puts both beside the product.
    place_tree(a.bundled_mods, os.path.join(sdk, "mods", "bundled"))
    place(a.kestmod, os.path.join(sdk, "bin", "kestmod"), 0o755)
    # The toolchain that compiles the game's code at run time (and builds BIOS
    # modules): the product build puts it beside the product, where the
    # product looks for it.
    place_tree(a.overlay_toolchain, os.path.join(sdk, "overlay_toolchain"),
               ignore=shutil.ignore_patterns("__pycache__"))
    for name in os.listdir(a.overlay_include):
        place(os.path.join(a.overlay_include, name), os.path.join(sdk, "include", name))
    tools = {"cmake": shutil.which("cmake"), "clang": shutil.which("clang-14") or shutil.which("clang"),
             "ld.lld": shutil.which("ld.lld") or shutil.which("ld.lld-14")}
    for name, path in tools.items():
        if not path:
            raise SystemExit("make_demo_install: %s is not installed" % name)
        link(path, os.path.join(out, "toolchain", "bin", name))
    with open(os.path.join(out, "toolchain", "duskfen-toolchain.json"), "w") as f:
        f.write('{\n  "name": "cmake-clang-v1",\n  "version": "%s"\n}\n' % TOOLCHAIN_VERSION)
    with open(a.stamp, "w") as f:
        f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
