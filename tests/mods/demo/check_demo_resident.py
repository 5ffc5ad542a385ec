#!/usr/bin/env python3
"""The demo plugin's resident pack end to end: demo-extras is installed with
kestmod, its "resident" option switched on, and the demo booted (product
flavour, headless, debug port) three times with a private pack cache.

    check_demo_resident.py EXE ROM DISC GAME KESTMOD BUNDLED

- the first boot prepares the pack (status JSON state "prepared", read with
  jq): TEXTURE.TIM and SAMPLE.SPU as stock files and their two derived blobs;
- the second loads and verifies the cache file ("verified");
- a cache file one byte short is rejected ("resident.cache_rejected" 1 among
  the mod counters) and rebuilt ("prepared"), and the boot after verifies
  the rebuilt file.

Status 0 when every check holds, 1 otherwise.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_mods import ModsFolder, check_main, run  # noqa: E402
from demo_run import DemoRun  # noqa: E402


def jq(document, query):
    r = subprocess.run(["jq", "-r", query], input=json.dumps(document), capture_output=True, text=True, check=True)
    return r.stdout.strip()


class Resident(ModsFolder):
    def __init__(self, c, args, work):
        self.exe, self.rom, self.disc, self.game, self.kestmod_path, bundled = args
        ModsFolder.__init__(self, c, self.exe, self.kestmod_path, bundled, work)
        self.cache = os.path.join(work, "cache")

    def boot(self, tag):  # noqa: ARG002 (the tag names the boot in the checks)
        """The status and the mod counters of one boot."""
        with DemoRun(self.program, self.rom, self.disc, self.work,
                     env={"PSX_RESIDENT_CACHE": self.cache, "SDL_AUDIODRIVER": "dummy"},
                     extra_args=("--game", os.path.abspath(self.game))) as demo:
            status = demo.ok("resident_status")
            counters = demo.ok("mod_counters")
            demo.quit()
        return status, {c["name"]: c["count"] for c in counters["counters"]}


def checks(argv, c, work, display):  # noqa: ARG001 (no window here)
    m = Resident(c, argv[1:], work)
    m.install_demo_extras()
    m.tool("enable", "enable", "demo-extras", "extras")
    m.tool("set resident", "set", "demo-extras", "extras", "resident", "true")

    status, counters = m.boot("first")
    c(jq(status, '.packs[] | select(.title == "kdemo") | .state') == "prepared", "first boot: prepared",
      json.dumps(status))
    c(jq(status, '.packs[0] | "\\(.files) \\(.modified) \\(.derived)"') == "2 2 2",
      "two files (no digests given, so not stock) and two derived blobs", json.dumps(status))
    path = jq(status, ".packs[0].path")
    c(path.startswith(os.path.join(m.cache, "kdemo", "demo-assets-")) and os.path.isfile(path),
      "the pack is in the private cache: %s" % path)

    status, counters = m.boot("second")
    c(jq(status, ".packs[0].state") == "verified", "second boot: verified", json.dumps(status))
    c(counters.get("resident.verified") == 1, "resident.verified counted", json.dumps(counters))

    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) - 1)
    status, counters = m.boot("short")
    c(jq(status, ".packs[0].state") == "prepared", "a cache file one byte short is rebuilt", json.dumps(status))
    c(counters.get("resident.cache_rejected") == 1, "resident.cache_rejected is 1", json.dumps(counters))
    status, counters = m.boot("again")
    c(jq(status, ".packs[0].state") == "verified", "the rebuilt file verifies", json.dumps(status))


if __name__ == "__main__":
    sys.exit(check_main(sys.argv, 7, __doc__, "kestralon_demo_resident_", checks))
