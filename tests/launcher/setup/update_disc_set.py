#!/usr/bin/env python3
"""update_disc_set.py: records the disc set of a multi-disc game in its game
configuration: the [game] table's `discs` array becomes the given images, in
order. The file is rewritten through a temporary file and a rename; every
other line stays as it was.

  update_disc_set.py --game-toml GAME_TOML DISC...
"""
import argparse
import json
import os
import sys
import tomllib


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game-toml", required=True)
    ap.add_argument("discs", nargs="+")
    args = ap.parse_args()
    with open(args.game_toml, encoding="utf-8") as f:
        lines = f.read().splitlines()
    array = "discs = [" + ", ".join(json.dumps(os.path.abspath(d)) for d in args.discs) + "]"
    out, in_game, done, skipping = [], False, False, False
    for line in lines:
        stripped = line.strip()
        if skipping:
            if "]" in stripped:
                skipping = False
            continue
        if stripped.startswith("["):
            if in_game and not done:
                out.append(array)
                done = True
            in_game = stripped.startswith("[game]")
        elif in_game and stripped.startswith("discs") and stripped[5:].lstrip().startswith("="):
            if not done:
                out.append(array)
                done = True
            skipping = "]" not in stripped
            continue
        out.append(line)
    if not done:
        if not in_game:
            out.append("[game]")
        out.append(array)
    text = "\n".join(out) + "\n"
    tomllib.loads(text)  # still a valid configuration
    tmp = args.game_toml + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.game_toml)
    return 0


if __name__ == "__main__":
    sys.exit(main())
