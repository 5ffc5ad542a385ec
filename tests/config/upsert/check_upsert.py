#!/usr/bin/env python3
"""Checks the golden upsert results with Python's own TOML reader: every
result parses, holds [controller] multitap_analog = true, and every other
value equals the one in the file before the edit."""
import pathlib
import sys
import tomllib

folder = pathlib.Path(sys.argv[1])
cases = sorted(folder.glob("*.after.toml"))
if not cases:
    sys.exit("no cases")
for after_path in cases:
    before_path = after_path.with_name(after_path.name.replace(".after.", ".before."))
    before = tomllib.loads(before_path.read_text())
    after = tomllib.loads(after_path.read_text())
    if after.get("controller", {}).get("multitap_analog") is not True:
        sys.exit(f"{after_path.name}: multitap_analog is not true")
    for doc in (before, after):
        ctl = doc.get("controller")
        if isinstance(ctl, dict):
            ctl.pop("multitap_analog", None)
            if not ctl:
                del doc["controller"]
    if before != after:
        sys.exit(f"{after_path.name}: other values changed: {before} != {after}")
print(f"{len(cases)} results parse with their other values unchanged")
