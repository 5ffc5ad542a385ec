#!/usr/bin/env python3
"""The settings the launcher offers take effect in the session they start,
in the product flavour on a private X server (OpenGL, a real window):

  check_settings.py EXE KESTMOD ROM DISC GAME WORK

  - antialiasing and a post-effect preset named in the player's settings
    (--set video.antialiasing_mode, video.post_shader, as settings.toml
    holds them): the presented window at frame 301 differs from the one
    without (compare -metric AE); bloom (video.bloom) reaches the renderer,
    its passes run (the debug port's bloom state) and, with the vertex
    correction on and its tolerance off (which gives the cube the depth that
    marks it for bloom),
    the picture differs from the one with the correction alone; without the
    correction, or with it at the default tolerance, the launcher's
    Presentation tab offers no bloom row (its text trace), with both stored
    in settings.toml it does;
  - aspect ratio: for a game whose configuration has a [widescreen] table
    (GAME, the demo's, with gte_game_mode), 16:9 changes the picture (the GTE
    squeezes the cube); for the bundled configuration, which has none, the
    start says that widescreen is not available, the picture stays the 4:3
    one, and the launcher offers no aspect row (its text trace);
  - dynamic resolution, switched on in the internal-resolution package (as
    the launcher's Dynamic resolution card does, here with kestmod) at 8x
    with the demo's configuration (GAME, whose entry is the demo
    executable's): once the game starts the governor judges its frames (its
    "boot" hold ends); without it, it is off.

The run without settings plays from power-on and saves the machine 30
frames before the picture; the runs whose setting needs nothing from before
(antialiasing, the preset, the correction and bloom, 16:9 with the bundled
configuration) load that state as soon as they run, instead of playing the
same frames again; the bundled configuration's 16:9 run then presents the
very picture of the run without settings. The widescreen runs play from
power-on (widescreen engages at game entry).

One line per fact; status 0 when all hold, 1 otherwise, 77 without Xvfb.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from check_demo import present_shot, wide_game_config  # noqa: E402
from demo_run import DemoRun, RunFailed, copy_slot  # noqa: E402
from ktest_util import Checks, pointer_home, poll, with_x  # noqa: E402

FRAME = 300
# The run without settings saves the machine here; the runs whose setting
# needs nothing from before this frame start from that state instead of
# power-on (the same machine at FRAME: the bundled configuration's 4:3 run
# from it shows the picture of the run without settings, checked below).
SAVE_FRAME = FRAME - 30
PRESET = "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 0\n"


def differing(a, b):
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True, timeout=60)
    try:
        return int(float(r.stderr.split()[0]))
    except (ValueError, IndexError):
        return -1


def presented(exe, rom, disc, display, work, name, extra=(), before=None, start=None, save=False):
    """The window the OpenGL presenter shows, held after frame 300, with this
    run's extra arguments; `before(data)` prepares the data folder. Without
    `start` the run plays from power-on (with `save`, saving slot 1 at
    SAVE_FRAME); with `start` (a data folder holding that slot, the guest
    cycle count at frame 300 of the run that saved it) it loads the slot as
    soon as it runs and plays on to that cycle count. Also the demo's own
    frame counter and the guest cycle count at frame 300 (the moment
    shown)."""
    folder = os.path.join(work, name)
    data = os.path.join(folder, "data")
    os.makedirs(data)
    if before:
        before(data)
    if start and not copy_slot(start[0], data):
        raise RunFailed("%s: no saved state in %s" % (name, start[0]))
    env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
    c = Checks()
    with DemoRun(exe, rom, disc, folder, env=env, mode=["--windowed", "--renderer", "opengl"],
                 extra_args=extra) as run:
        run.hold()
        if start:
            # The host frame the loaded machine reaches frame 300's cycle
            # count at: a load is taken at the first safe point after it is
            # asked, which is not always in the same host frame.
            at = run.play_to_cycle(run.savestate_step("load"), start[1])
            c.check(run.cycles() == start[1], "%s: from the saved state the run reaches frame %d's guest cycle count "
                    "(%d, %d)" % (name, FRAME, run.cycles(), start[1]))
        else:
            if save:
                run.pause_at(SAVE_FRAME)
                run.savestate_step("save", SAVE_FRAME)
            at = FRAME
            run.pause_at(at)
        moment = run.report()["frame"], run.cycles()
        frame = run.screenshot("frame.png")
        run.pause_at(at + 1)
        shot = present_shot(c, run, "present.png")
        out = run.output()
        bloom = run.ask("bloom")
        run.quit()
    if c.failures:
        raise RunFailed("%s: %s" % (name, "; ".join(c.failures)))
    return shot, frame, out, bloom, moment


def checks(c, work, display, exe, kestmod, rom, disc, game):
    base, base_frame, _, base_bloom, base_moment = presented(exe, rom, disc, display, work, "base", save=True)
    start = (os.path.join(work, "base", "data"), base_moment[1])
    moments = {}

    # Post-processing from the player's settings.
    def preset(data):
        os.makedirs(os.path.join(data, "presets"))
        with open(os.path.join(data, "presets", "edges.pfx"), "w") as f:
            f.write(PRESET)

    for name, what, extra, prepare in (
            ("aa", "antialiasing (video.antialiasing_mode = \"fxaa\")", ["--set", 'video.antialiasing_mode="fxaa"'],
             None),
            ("shader", "a post-effect preset (video.post_shader = \"presets/edges.pfx\", in the data folder)",
             ["--set", 'video.post_shader="presets/edges.pfx"'], preset)):
        shot, _, out, _, moments[name] = presented(exe, rom, disc, display, work, name, extra, prepare, start)
        n = differing(shot, base)
        c.check(n > 0, "%s changes the presented picture (%d pixels differ)" % (what, n))
    # Bloom glows around the 3D parts (known by the depth the vertex
    # correction gives them) and the additively blended ones; the demo draws
    # no additive primitives, so its cube glows with the correction on. The
    # GTE truncates its screen positions, so at the default tolerance of half
    # a pixel most of the cube's vertices lose their precise depth: the
    # tolerance is off here, so that every face of the cube is marked.
    correction = ["--set", "video.geometry_correction=true", "--set", "video.pgxp_tolerance=-1"]
    corrected, _, _, _, moments["corrected"] = presented(exe, rom, disc, display, work, "corrected", correction,
                                                         start=start)
    shot, _, _, bloom, moments["bloom"] = presented(exe, rom, disc, display, work, "bloom",
                                                    correction + ["--set", "video.bloom=2.0"], start=start)
    c.check(bloom.get("strength") == 2.0 and bloom.get("passes", 0) > 0 and base_bloom.get("strength") == 0.0 and
            base_bloom.get("passes") == 0,
            "bloom (video.bloom = 2.0) reaches the renderer: strength %s, %s bloom passes (without: %s, %s)"
            % (bloom.get("strength"), bloom.get("passes"), base_bloom.get("strength"), base_bloom.get("passes")))
    n = differing(shot, corrected)
    c.check(n > 0, "bloom (video.bloom = 2.0) with the vertex correction on changes the presented picture "
            "(%d pixels differ)" % n)

    # Aspect ratio, where the game has widescreen and where it has not.
    wide = os.path.join(work, "wide.toml")
    wide_game_config(wide, game, "4:3", 960)
    # (From power-on: widescreen engages at game entry.)
    _, frame43, _, _, _ = presented(exe, rom, disc, display, work, "wide43", ["--game", wide])
    _, frame169, out169, _, _ = presented(exe, rom, disc, display, work, "wide169",
                                          ["--game", wide, "--set", 'video.aspect_ratio="16:9"'])
    n = differing(frame169, frame43)
    c.check(n > 0 and "kestralon: widescreen 16:9 (" in out169,
            "a game with a [widescreen] table at 16:9: the picture changes (%d pixels differ)" % n)
    present_plain, frame_plain, out_plain, _, moments["plain169"] = presented(
        exe, rom, disc, display, work, "plain169", ["--set", 'video.aspect_ratio="16:9"'], start=start)
    line = ("kestralon: widescreen 16:9 is not available for this game (its configuration has no [widescreen] "
            "table); the picture stays 4:3\n")
    c.check(line in out_plain and "engages at game entry" not in out_plain,
            "the bundled configuration at 16:9 says widescreen is not available")
    n = differing(frame_plain, base_frame)
    c.check(n == 0, "... and its picture is the 4:3 one (%d pixels differ)" % n)
    # That run started from the state the run without settings saved: the
    # picture it presents is that run's too, so the runs above that start
    # there differ from it by their setting alone.
    n = differing(present_plain, base)
    c.check(n == 0, "... and it presents the picture of the run without settings, from its saved state "
            "(%d pixels differ)" % n)
    c.check(all(m == base_moment for m in moments.values()),
            "the runs from the saved state show the moment of the run without settings (demo frame, cycles %s: %s)"
            % (base_moment, moments))
    trace = os.path.join(work, "launcher-text.txt")
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", LNG_TEXT_TRACE=trace,
               LNG_SCRIPT="size:1100x880;view:settings;wait:5;click:153,135;wait:10;quit")
    pointer_home(display)
    subprocess.run([exe, "--launcher", "--bios", rom, "--disc", disc, "--data-dir", os.path.join(work, "ldata")],
                   cwd=work, env=env, capture_output=True, timeout=300)
    words = open(trace, errors="replace").read().splitlines() if os.path.exists(trace) else []
    c.check("Display Mode" in words and "Aspect ratio" not in words,
            "the launcher's Display settings offer no aspect ratio for the bundled configuration")

    # Without the vertex correction (the bundled configuration's default),
    # or with it at the default tolerance, bloom would change nothing on the
    # demo: the Presentation tab leaves its row out, and shows it once the
    # player turns the correction on with the tolerance off.
    for name, stored, offered in (
            ("effects-plain", "", False),
            ("effects-tolerant", "[video]\ngeometry_correction = true\n", False),
            ("effects-corrected", "[video]\ngeometry_correction = true\npgxp_tolerance = -1\n", True)):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        if stored:
            with open(os.path.join(folder, "settings.toml"), "w") as f:
                f.write(stored)
        trace = os.path.join(folder, "launcher-text.txt")
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", LNG_TEXT_TRACE=trace,
                   LNG_SCRIPT="size:1100x880;view:settings;wait:5;click-text:Display;wait:5;"
                              "click-text:Presentation;wait:6;quit")
        # Each run finds the pointer where a fresh X server has it.
        pointer_home(display)
        subprocess.run([exe, "--launcher", "--bios", rom, "--disc", disc, "--data-dir", folder],
                       cwd=folder, env=env, capture_output=True, timeout=300)
        words = open(trace, errors="replace").read().splitlines() if os.path.exists(trace) else []
        c.check("Post-process antialiasing" in words and ("Bloom strength (0-2)" in words) == offered,
                "the launcher's Presentation settings %s bloom (%s)"
                % ("offer" if offered else "do not offer", stored.replace("\n", " ").strip() or "defaults"))

    # Dynamic resolution, switched on as the launcher's card does.
    def dynamic(data):
        mods = os.path.join(os.path.dirname(exe), "mods")
        pkg = "psx.enhancement.internal-resolution"
        for args in (["enable", pkg, "internal-resolution"],
                     ["set", pkg, "internal-resolution", "resolution", "8x"],
                     ["set", pkg, "internal-resolution", "dynamic_resolution", "on"]):
            subprocess.run([kestmod, "--mods", mods, "--data-dir", data, *args], check=True, capture_output=True,
                           timeout=60)

    # The governor judges the game's frames once the game has started
    # (its "boot" hold ends); whether it then steps depends on how far
    # the machine falls behind (frames more than four budgets late are
    # gaps it does not judge), so the steps are reported. The compile of
    # captured code, which holds the governor while it runs, is off.
    for name, prepare in (("dynres-off", None), ("dynres-on", dynamic)):
        folder = os.path.join(work, name)
        os.makedirs(os.path.join(folder, "data"))
        if prepare:
            prepare(os.path.join(folder, "data"))
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}
        with DemoRun(exe, rom, disc, folder, env=env, mode=["--windowed", "--renderer", "opengl"],
                     extra_args=["--game", game]) as run:
            seen = poll(lambda: run.frame() >= 200, 300, 1.0)
            status = run.ask("dynres")
            run.quit()
        if prepare:
            c.check(seen and status.get("enabled") == 1 and status.get("hold") != "boot",
                    "dynamic resolution on: the governor judges the game's frames once it starts (hold %r, "
                    "reason %r, %s steps, level %s)"
                    % (status.get("hold"), status.get("last_reason"), status.get("steps"), status.get("level")))
        else:
            c.check(status.get("enabled") == 0, "without it dynamic resolution is off (%s)" % status.get("enabled"))


def main(argv):
    if len(argv) != 7:
        print(__doc__)
        return 2
    exe, kestmod, rom, disc, game, work_root = (os.path.abspath(a) for a in argv[1:7])
    return with_x("settings-", lambda c, work, display: checks(c, work, display, exe, kestmod, rom, disc, game),
                  errors=(RunFailed,), root=work_root)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
