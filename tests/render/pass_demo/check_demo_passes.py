"""The demo pass driver in the test flavour of the program (kestralon_bundled
with KESTRALON_DEMO_PASS_DRIVER), in a real OpenGL window on a private X
server: the stereo pair and the 2x2 grid of the frame the in-process checks
drew equal their goldens, the debug server's stereo_stats count no failed
set, and the guest sees nothing (RAM, the 1x VRAM and the cycle count at
frame 600 as without the driver).

usage: check_demo_passes.py EXE ROM DISC GOLDEN_DIR"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../demo"))
from check_demo import SKIP, machine_hashes, on_private_x, present_shot  # noqa: E402
from demo_run import DemoRun  # noqa: E402

# The host frame whose set the in-process goldens hold (20 guest seconds).
GOLDEN_FRAME = 1199
CHECK_FRAME = 600


def same_as_golden(c, got, golden, what):
    r = subprocess.run(["compare", "-metric", "AE", got, golden, "null:"], capture_output=True, text=True)
    c.check(r.returncode == 0, "%s equals %s (differing pixels: %s)" %
            (what, os.path.basename(golden), r.stderr.strip()))


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    exe, rom, disc, golden_dir = argv[1:]

    def body(c, display, work):
        base = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_RENDER_PASS_VERIFY": "1",
                # Every set is drawn: which frames a time budget sheds would
                # depend on the machine's speed.
                "PSX_STEREO_SHED": "0",
                # The demo's code stays interpreted in every run: the
                # overlay compiler's run (started a few seconds in, still
                # compiling at frame 1199 even on eight idle cores) would be
                # ended unused with the run, and whether its code arrived
                # before a checked frame would depend on the machine's speed.
                "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}
        seen = {}
        for driver in ("off", "stereo", "grid"):
            # Each run's captures in its own folder, not in the build's
            # shared store beside the program.
            env = dict(base, PSX_OVERLAY_CAPTURES=os.path.join(work, driver + "-captures.json"))
            if driver != "off":
                env["KESTRALON_DEMO_PASS_DRIVER"] = driver
            with DemoRun(exe, rom, disc, os.path.join(work, driver), env=env,
                         mode=["--windowed", "--renderer", "opengl"]) as run:
                run.hold()
                run.pause_at(CHECK_FRAME)
                ram, vram = machine_hashes(run)
                seen[driver] = (ram, vram, run.ok("irq_exc_stats")["cycle"])
                st = run.ok("stereo_stats")
                if driver == "off":
                    c.check(st["attempts"] == 0, "no sets without the driver (%d)" % st["attempts"])
                else:
                    c.check(st["pairs"] > 300 and st["failed"] == 0,
                            "%s: %d sets by frame %d, failed %d" % (driver, st["pairs"], CHECK_FRAME, st["failed"]))
                if driver == "stereo":
                    run.pause_at(GOLDEN_FRAME - 1)
                    run.ok("stereo_dump", path="dumps", count=1)
                    run.pause_at(GOLDEN_FRAME)
                    st = run.ok("stereo_stats")
                    sbs = os.path.join(run.data, "dumps", "p%06d_sbs.png" % st["published"]["pair_id"])
                    c.check(os.path.isfile(sbs), "the pair of frame %d was dumped (%s)" % (GOLDEN_FRAME, sbs))
                    if os.path.isfile(sbs):
                        same_as_golden(c, sbs, os.path.join(golden_dir, "demo_stereo_pair.png"), "the stereo pair")
                if driver == "grid":
                    # The window shows a frame's picture at the next host
                    # frame's present.
                    run.pause_at(GOLDEN_FRAME + 1)
                    shot = present_shot(c, run, "grid.png")
                    if shot:
                        same_as_golden(c, shot, os.path.join(golden_dir, "demo_local_grid.png"),
                                       "the window showing the grid")
                if driver != "off":
                    st = run.ok("stereo_stats")
                    c.check(st["failed"] == 0, "%s: stereo_stats failed 0 at the end (%d sets)" %
                            (driver, st["pairs"]))
                run.quit()
        for driver in ("stereo", "grid"):
            for i, what in enumerate(("RAM hash", "1x VRAM hash", "cycles")):
                c.check(seen[driver][i] == seen["off"][i], "%s at frame %d the same with the %s driver and without "
                        "(%s, %s)" % (what, CHECK_FRAME, driver, seen["off"][i], seen[driver][i]))

    return on_private_x("1280x1024x24", "kestralon_demo_passes_", body)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
