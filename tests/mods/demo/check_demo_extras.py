#!/usr/bin/env python3
"""The demo's plugin and a bundled built-in, end to end in the product
flavour, as a player meets them:

    check_demo_extras.py EXE ROM DISC GAME KESTMOD GOLDEN BUNDLED

- demo-extras.kestmod (its manifest only, zipped with 7z) is installed with
  kestmod and switched on with `spin` on: frame 300 in a window equals frame
  300 of a plain run whose port 1 holds Right (PSX_HOLD_PADS); with `spin`
  off it is the golden picture;
- the bundled internal resolution set to "2x" with kestmod: the run says
  "kestralon: host enhancements: Internal Resolution 2x" and its frame 300
  equals that of a PSX_INTERNAL_RESOLUTION=2x run (software renderer).

The program runs through a link in the test's own folder, whose mods folder
holds a copy of the bundled packages. Status 0 when every check holds, 1
otherwise, 77 without an X server.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_mods import ModsFolder, ae, check_main, frame_shot, run  # noqa: E402

FRAME = 300
RIGHT_HELD = "FFDF"  # the pad word (active low) with Right pressed


class Extras(ModsFolder):
    def __init__(self, c, args, work, display):
        self.exe, self.rom, self.disc, self.game, self.kestmod_path, self.golden, bundled = args
        ModsFolder.__init__(self, c, self.exe, self.kestmod_path, bundled, work)
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}

    def boot(self, tag, env=None, extra=()):
        return frame_shot(self.program, self.rom, self.disc, self.work, dict(self.env, **(env or {})),
                          ("--game", os.path.abspath(self.game), "--data-dir", self.data, "--renderer", "software") +
                          tuple(extra), FRAME, tag)


def checks(argv, c, work, display):
    m = Extras(c, argv[1:], work, display)
    m.install_demo_extras()
    held, _ = m.boot("held", env={"PSX_HOLD_PADS": RIGHT_HELD})
    m.tool("enable", "enable", "demo-extras", "extras")
    m.tool("spin on", "set", "demo-extras", "extras", "spin", "true")
    spin, out = m.boot("spin")
    c(ae(spin, held) == 0, "spin on: frame %d equals a plain run holding Right (AE %d)" % (FRAME, ae(spin, held)),
      out[-3000:])
    m.tool("spin off", "set", "demo-extras", "extras", "spin", "false")
    still, out = m.boot("still")
    c(ae(still, m.golden) == 0, "spin off: frame %d is the golden picture" % FRAME, out[-3000:])
    m.tool("disable demo-extras", "enable", "--off", "demo-extras", "extras")

    m.tool("enable internal resolution", "enable", "psx.enhancement.internal-resolution", "internal-resolution")
    m.tool("2x", "set", "psx.enhancement.internal-resolution", "internal-resolution", "resolution", "2x")
    ir, out = m.boot("ir2x")
    c("kestralon: host enhancements: Internal Resolution 2x\n" in out, "the run names the plugin's 2x", out[-3000:])
    m.tool("disable internal resolution", "enable", "--off", "psx.enhancement.internal-resolution",
           "internal-resolution")
    env_ir, out = m.boot("env2x", env={"PSX_INTERNAL_RESOLUTION": "2x"})
    c(ae(ir, env_ir) == 0, "frame %d equals a PSX_INTERNAL_RESOLUTION=2x run" % FRAME, out[-3000:])


def main(argv):
    return check_main(argv, 8, __doc__, "kestralon_demo_extras_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
