#!/usr/bin/env python3
"""The plugin services a mod calls for widescreen and presentation, called
the way a mod does: the demo's own plugin (kestralon.demo, linked into the
product flavour), switched on with kestmod, with its options choosing which
service it calls.

    check_demo_services.py EXE ROM DISC GAME KESTMOD BUNDLED

The demo runs as a game of its own (GAME's tables) at 16:9 with native-wide
drawing, in a 1280 x 720 window (the 426-column picture drawn 3 px a
column), paused at frame 300:
- `hud` "plain": the plugin's 16 x 16 magenta rectangle (packet in the
  GPU-DMA arena, drawn at x = 8) stands 53 columns into the widened
  picture, where the 4:3 picture begins;
- `hud` "left" with `view` "right": the rectangle, tagged every frame with
  psx_mod_anchor_hud_primitive(packet, -1), is moved to the widened
  picture's left edge (column 8), and stays there while the view anchor
  psx_mod_set_widescreen_view_anchor(1, 30) moves the rest of the picture
  (the cube) 30 columns right;
- `hud` "right" with `view` "left": the rectangle moves to the right
  (column 114) and the cube 30 columns left;
- `rate` "120" and `filter` "bilinear" (OpenGL): psx_mod_set_native_vblank_rate
  paces the guest at 120 frames a second with vertical sync off, and
  psx_mod_set_texture_filter leaves the renderer filtering bilinearly, so the
  picture differs from the same frame with `filter` "nearest", which is
  paced at the game's own 59.94.
Screenshots of each run stay in the work folder when a check fails. Status 0
when every check holds, 1 otherwise, 77 without an X server.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
from demo_mods import ModsFolder, ae, check_main, window_shot  # noqa: E402
from demo_run import DemoRun  # noqa: E402
from check_demo import CUBE_BAND, NW_LINE, wide_game_config  # noqa: E402
from ktest_util import decode_png  # noqa: E402

FRAME = 300
SCALE = 3        # window pixels per picture column (1280 x 720 shows 426 x 240)
SIDE = 53        # the side extension of a 320-wide picture at 16:9
HUD_X, HUD_Y, HUD_SIZE = 8, 120, 16
VIEW = 30


def magenta(p):
    return p[0] > 200 and p[1] < 60 and p[2] > 200


def hud_columns(rows, origin):
    """The picture columns (first, last) of the magenta rectangle, or None."""
    y0, y1 = HUD_Y * SCALE, (HUD_Y + HUD_SIZE) * SCALE
    xs = [x for y in range(y0, y1) for x, p in enumerate(rows[y]) if magenta(p)]
    return ((min(xs) - origin) / SCALE, (max(xs) + 1 - origin) / SCALE) if xs else None


def cube_columns(rows, origin):
    """The picture columns (first, last) of the cube's bright pixels."""
    xs = [x for y in range(CUBE_BAND[0] * SCALE, CUBE_BAND[1] * SCALE) for x, p in enumerate(rows[y])
          if max(p) > 0x60 and not magenta(p)]
    return ((min(xs) - origin) / SCALE, (max(xs) + 1 - origin) / SCALE) if xs else None


class Services(ModsFolder):
    def __init__(self, c, args, work, display):
        self.exe, self.rom, self.disc, self.game, kestmod, bundled = args
        ModsFolder.__init__(self, c, self.exe, kestmod, bundled, work)
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}
        self.config = wide_game_config(os.path.join(work, "wide.toml"), self.game, "16:9", 1280, native_wide=True)

    def boot(self, tag, renderer, **options):
        for option in ("hud", "view", "rate", "filter"):
            value = options.get(option, {"hud": "off", "view": "off", "rate": "stock", "filter": "stock"}[option])
            self.tool("%s %s" % (option, value), "set", "demo-extras", "extras", option, value)
        with DemoRun(self.program, self.rom, self.disc, self.work, window="--windowed", env=self.env,
                     extra_args=("--game", self.config, "--data-dir", self.data), renderer=renderer) as demo:
            demo.hold()
            demo.pause_at(FRAME)
            shot = window_shot(demo, "%s.png" % tag)
            timing = demo.ok("display_timing")
            texture_filter = demo.ok("texture_filter")["mode"]
            out = demo.output()
            demo.quit()
        w, h, rows = decode_png(shot)
        self.c((w, h) == (1280, 720), "%s: the window is 1280 x 720 (%d x %d)" % (tag, w, h))
        # The widened picture is centred in the window; its first column:
        origin = (w - 426 * SCALE) // 2
        return {"shot": shot, "rows": rows, "origin": origin, "timing": timing, "filter": texture_filter,
                "out": out}


def near(a, b, slack=1.0):
    return a is not None and b is not None and all(abs(x - y) <= slack for x, y in zip(a, b))


def checks(argv, c, work, display):
    m = Services(c, argv[1:], work, display)
    m.install_demo_extras()
    m.tool("enable", "enable", "demo-extras", "extras")

    plain = m.boot("hud-plain", "software", hud="plain")
    c(NW_LINE + "\n" in plain["out"], "the start-up said %r" % NW_LINE, plain["out"][-3000:])
    hud = hud_columns(plain["rows"], plain["origin"])
    c(near(hud, (SIDE + HUD_X, SIDE + HUD_X + HUD_SIZE)),
      "the untagged rectangle stands where the 4:3 picture has it, %d columns in (columns %s)" % (SIDE + HUD_X, hud))
    cube = cube_columns(plain["rows"], plain["origin"])
    c(cube is not None, "the cube is drawn (columns %s)" % (cube,))

    left = m.boot("hud-left-view-right", "software", hud="left", view="right")
    got = hud_columns(left["rows"], left["origin"])
    c(near(got, (HUD_X, HUD_X + HUD_SIZE)),
      "anchored left, the rectangle moved to the widened picture's left edge (columns %s)" % (got,),
      left["out"][-3000:])
    moved = cube_columns(left["rows"], left["origin"])
    c(cube and moved and near((moved[0] - cube[0], moved[1] - cube[1]), (VIEW, VIEW), 2),
      "the view anchor moved the cube %d columns right (%s, then %s) while the HUD stayed" % (VIEW, cube, moved))

    right = m.boot("hud-right-view-left", "software", hud="right", view="left")
    got = hud_columns(right["rows"], right["origin"])
    c(near(got, (2 * SIDE + HUD_X, 2 * SIDE + HUD_X + HUD_SIZE)),
      "anchored right, the rectangle moved %d columns right of the 4:3 place (columns %s)" % (SIDE, got),
      right["out"][-3000:])
    moved = cube_columns(right["rows"], right["origin"])
    c(cube and moved and near((moved[0] - cube[0], moved[1] - cube[1]), (-VIEW, -VIEW), 2),
      "the view anchor moved the cube %d columns left (%s, then %s)" % (VIEW, cube, moved))

    fast = m.boot("rate-120-bilinear", "opengl", rate="120", filter="bilinear")
    t = fast["timing"]
    c(abs(t["pacer_hz"] - 120.0) < 0.01 and t["vsync_requested"] == 0,
      "the plugin paces the guest at 120 Hz with vertical sync off (%s)" % json.dumps(t)[:200], fast["out"][-3000:])
    c("kestralon: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n" in fast["out"],
      "the start-up said the plugin chose 120 FPS")
    c(fast["filter"] == 1, "the renderer filters textures bilinearly (mode %d)" % fast["filter"])
    nearest = m.boot("rate-stock-nearest", "opengl", filter="nearest")
    c(abs(nearest["timing"]["pacer_hz"] - 59.94) < 0.01,
      "without the rate the guest keeps its own 59.94 Hz (%.3f)" % nearest["timing"]["pacer_hz"])
    c(nearest["filter"] == 0, "the renderer samples textures nearest (mode %d)" % nearest["filter"])
    d = ae(fast["shot"], nearest["shot"])
    c(d > 1000, "bilinear filtering changes the picture (%d pixels differ from nearest)" % d)


def main(argv):
    return check_main(argv, 7, __doc__, "kestralon_demo_services_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
